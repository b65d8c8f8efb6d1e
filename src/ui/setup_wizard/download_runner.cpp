/*
 * Works out which components are still to be installed and runs their installers one after
 * another. build_setup_tasks() turns the missing models and OCR parts into tasks with a name, a
 * size and an install function; DownloadWorker runs them in list order, weighting the overall
 * percentage by size, and reports through signals. A run ends with one terminal signal,
 * finished_ok or failed, and cancelling counts as failed. The lookups behind the setup go through
 * setup_services(), which ScopedSetupServices can override for its lifetime.
 */
#include "ui/setup_wizard/download_runner.h"

#include "core/language_manager.h"
#include "core/language_manager_components.h"
#include "core/models_manager.h"
#include "core/models_manager_install.h"
#include "core/ocr_components_manager.h"
#include "core/ocr_components_manager_install.h"
#include "core/settings_store.h"
#include "core/transformer_deps.h"
#include "core/utils/logging.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <typeinfo>

namespace velarion::ui {

namespace {

// Hands out the pointer itself by reference, so that ScopedSetupServices can replace it; null
// means no override is active.
const SetupServices*& current_services() {
    static const SetupServices* current = nullptr;
    return current;
}

const logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("ui.setup_wizard.download_runner"));
}

// The message of a nested exception chain's outermost exception; what the user reads.
QString message_of(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

SetupServices real_setup_services() {
    SetupServices s;
    s.build_tasks = [] { return build_setup_tasks(); };
    s.engine_installed = [] { return is_tesseract_runtime_installed(); };
    s.engine_bundle_url = [] { return tesseract_bundle().url; };
    s.installed_languages = [] { return installed_language_codes(); };
    return s;
}

const SetupServices& setup_services() {
    static const SetupServices real = real_setup_services();
    const SetupServices* current = current_services();
    return current ? *current : real;
}

ScopedSetupServices::ScopedSetupServices(SetupServices services)
    : previous_(current_services()), services_(std::move(services)) {
    // Gaps are filled from the real services, not from an outer override, so a nested scope does
    // not inherit the outer one's replacements.
    const SetupServices real = real_setup_services();
    if (!services_.build_tasks)
        services_.build_tasks = real.build_tasks;
    if (!services_.engine_installed)
        services_.engine_installed = real.engine_installed;
    if (!services_.engine_bundle_url)
        services_.engine_bundle_url = real.engine_bundle_url;
    if (!services_.installed_languages)
        services_.installed_languages = real.installed_languages;
    // Points at this object's own member, so nested overrides must end in reverse order of
    // creation, each putting back the one before it.
    current_services() = &services_;
}

ScopedSetupServices::~ScopedSetupServices() {
    current_services() = previous_;
}

void _fallback_trf_to_lg() {
    for (const QString& code : get_working_languages()) {
        const auto variant = get_selected_variant(code);
        if (variant && variant->variant_key == QLatin1String("trf")) {
            logger().warning(
                QStringLiteral("Fallback: variante TRF non disponibile per '%1', reimpostata a 'lg'.")
                    .arg(code));
            set_selected_variant(code, QStringLiteral("lg"));
        }
    }
}

QList<SetupTask> build_setup_tasks() {
    QList<SetupTask> tasks;
    // Done before required_spacy_models() is asked, so the changed variants are already stored
    // when the list of models is drawn up.
    if (any_trf_model_needs_install() && !is_spacy_transformers_installed())
        _fallback_trf_to_lg();

    for (const ModelInfo& model : required_spacy_models()) {
        if (is_model_installed(model))
            continue;
        // The model is captured by copy, because the task runs long after this loop has ended.
        tasks.append({QStringLiteral("Modello linguistico ") + model.name, static_cast<double>(model.size_mb),
                      [model](const ProgressCallback& on_progress, const CancelFlag& cancel_event) {
                          download_and_install_model(model, on_progress, &cancel_event);
                      }});
    }

    const bool skipped = app_settings()->value(settings_keys::OCR_SKIPPED, false).toBool();
    const bool engine_present = is_tesseract_runtime_installed();
    const TesseractBundle& bundle = tesseract_bundle();
    // With no engine and no URL to fetch it from, the language data is left out too. An engine
    // already present needs no URL, so its missing languages are still listed.
    if (skipped || (!engine_present && bundle.url.isEmpty()))
        return tasks;

    if (!engine_present)
        tasks.append({QStringLiteral("Motore OCR (riconoscimento testo)"),
                      static_cast<double>(bundle.size_mb),
                      [](const ProgressCallback& on_progress, const CancelFlag& cancel_event) {
                          install_tesseract_binary(on_progress, &cancel_event);
                      }});

    for (const TesseractLanguage& lang : required_ocr_languages()) {
        if (is_language_installed(lang))
            continue;
        tasks.append({QStringLiteral("OCR lingua: ") + lang.display_name, lang.size_mb,
                      [lang](const ProgressCallback& on_progress, const CancelFlag& cancel_event) {
                          install_language(lang, on_progress, &cancel_event);
                      }});
    }
    return tasks;
}

// Truncates, so 100 is not shown early. With tasks of 300 and 100 MB, halfway through the second
// gives 350 / 400, which is 87.5 and becomes 87. `total_weight` must not be zero.
int overall_percent(double cumulative, double total_weight) {
    return static_cast<int>(std::trunc(cumulative / total_weight * 100.0));
}

DownloadWorker::DownloadWorker(QList<SetupTask> tasks) : QObject(nullptr), tasks_(std::move(tasks)) {
    double sum = 0.0;
    for (const SetupTask& task : tasks_)
        sum += task.size_mb;
    // An empty list or sizes that are all zero would make overall_percent() divide by zero.
    total_weight_ = sum == 0.0 ? 1.0 : sum;
}

// Sets a flag and returns at once. run() looks at it before each task; during a task it is up to
// the installer, which gets the same flag.
void DownloadWorker::cancel() {
    cancel_event_.store(true);
}

void DownloadWorker::run() {
    // exchange() returns the earlier value, so a second call leaves here without emitting
    // anything.
    if (ran_.exchange(true))
        return;
    double cumulative = 0.0;
    // Declared outside the try block so that the handlers can name the task that failed.
    QString current;
    try {
        for (const SetupTask& task : tasks_) {
            if (cancel_event_.load()) {
                emit failed(QStringLiteral("Annullato dall'utente"));
                return;
            }
            current = task.name;
            emit task_started(task.name);
            const double start = cumulative;
            const double size = task.size_mb;
            const double weight = total_weight_;
            const ProgressCallback on_progress = [this, start, size, weight](std::int64_t done,
                                                                             std::int64_t total) {
                emit task_progress(done, total);
                // An unknown total (zero or less) counts as no progress, which holds the overall
                // figure at this task's starting point.
                const double frac = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
                emit overall_progress(overall_percent(start + frac * size, weight));
            };
            if (task.install)
                task.install(on_progress, cancel_event_);
            cumulative += task.size_mb;
            // Brings the figure to the task's full share even if its installer reported less or
            // nothing.
            emit overall_progress(overall_percent(cumulative, total_weight_));
        }
        emit finished_ok();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "DownloadWorker: task '%s' failed: %s: %s\n", current.toUtf8().constData(),
                     typeid(e).name(), e.what());
        emit failed(message_of(e));
    } catch (...) {
        std::fprintf(stderr, "DownloadWorker: task '%s' failed with an unknown error\n",
                     current.toUtf8().constData());
        emit failed(QStringLiteral("Errore sconosciuto durante l'installazione di ") + current);
    }
}

} // namespace velarion::ui
