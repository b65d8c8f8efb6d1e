/*
 * Tells callers whether transformer models can be used, from a model folder on disk, and whether a
 * working language has one selected. It also probes for the CUDA driver library and keeps that
 * answer for the life of the process. Nothing is installed here: the install call either reports
 * completion at once or throws.
 */
#include "core/transformer_deps.h"

#include "core/language_manager.h"
#include "core/utils/logging.h"
#include "core/utils/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <dlfcn.h>

#include <optional>
#include <stdexcept>

namespace velarion {

namespace {
// Empty means not probed yet; a negative result is stored too, so a missing driver is looked up
// only once.
std::optional<bool> has_gpu_cache;

logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("core.transformer_deps"));
}
} // namespace

bool is_frozen() {
    return true;
}

QString bundled_hf_model_dir() {
    return QDir(application_dir()).filePath(QStringLiteral("models_hf_ner"));
}

QString user_hf_model_dir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("models_hf_ner"));
}

std::optional<QString> local_hf_model_dir() {
    // The bundled folder comes first and wins when both qualify. A folder without config.json is
    // passed over, as is the empty path that user_hf_model_dir() gives when Qt knows no data
    // location.
    for (const QString& dir : {bundled_hf_model_dir(), user_hf_model_dir()})
        if (!dir.isEmpty() && QFileInfo(dir).isDir() &&
            QFileInfo(QDir(dir).filePath(QStringLiteral("config.json"))).isFile())
            return dir;
    return std::nullopt;
}

bool is_spacy_transformers_installed() {
    return TRANSFORMER_RUNTIME_BUILT_IN && local_hf_model_dir().has_value();
}

bool can_install_transformer_deps() {
    return false;
}

bool is_trf_available() {
    // With can_install_transformer_deps() fixed at false, this comes down to the installed check.
    return is_spacy_transformers_installed() || can_install_transformer_deps();
}

bool has_gpu_acceleration() {
    if (has_gpu_cache)
        return *has_gpu_cache;
    // Loading the driver library is enough to know it is there; nothing in it is called.
    if (void* driver = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL)) {
        dlclose(driver);
        has_gpu_cache = true;
        return true;
    }
    // No tensor library to ask next: without the driver there is no GPU for us.
    has_gpu_cache = false;
    return false;
}

bool any_trf_model_selected() {
    for (const QString& code : get_working_languages()) {
        const auto variant = get_selected_variant(code);
        // A language with no selected variant does not count as a transformer choice.
        if (variant && variant->variant_key == QStringLiteral("trf"))
            return true;
    }
    return false;
}

bool any_trf_model_needs_install() {
    return any_trf_model_selected() && !is_spacy_transformers_installed();
}

void install_spacy_transformers(const ProgressCallback& on_progress, const std::atomic<bool>*) {
    // Tested before is_frozen(), so a call with everything present succeeds and reports 1 of 1
    // instead of throwing.
    if (is_spacy_transformers_installed()) {
        logger().info(QStringLiteral("transformers e torch già installati, skip."));
        if (on_progress)
            on_progress(1, 1);
        return;
    }
    if (is_frozen())
        throw std::runtime_error(
            "Impossibile installare dipendenze in un build compilato. I modelli Transformer "
            "richiedono un build che includa transformers e torch.");
}

} // namespace velarion
