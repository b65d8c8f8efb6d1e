// The model store's installation, obsolete copies and removal.

#include "core/models_manager_install.h"
#include "core/language_manager_components.h"
#include "core/models_manager_extract.h"
#include "core/utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace velarion {

namespace {

logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("core.models_manager"));
}

// A package name names one folder directly inside the models folder, never a path.
bool is_plain_name(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// The path is encoded as for the ::rename() calls, so both ways of access name the same entry.
std::filesystem::path native(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

void rename_or_throw(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw std::system_error(errno, std::generic_category(),
                                QStringLiteral("'%1' -> '%2'").arg(from, to).toStdString());
}

// Puts `fresh` where `target` is, keeping the old entry until the new one is in place.
void replace_entry(const QString& fresh, const QString& target, const QString& scratch) {
    // All entries share this backup name, which is why the old one is cleared before returning:
    // rename() cannot put a folder over one that is not empty.
    const QString backup = QDir(scratch).filePath(QStringLiteral(".previous"));
    // exists() follows links and is false for a dangling one, so links are tested separately.
    const bool had_old = QFileInfo(target).exists() || QFileInfo(target).isSymLink();
    if (had_old)
        rename_or_throw(target, backup);
    try {
        rename_or_throw(fresh, target);
    } catch (...) {
        // The old entry is moved back on a best-effort basis; the result is ignored because the
        // first error is the one to report.
        if (had_old)
            ::rename(QFile::encodeName(backup).constData(), QFile::encodeName(target).constData());
        throw;
    }
    // What is left of the old entry goes with the staging folder if it cannot be removed now.
    if (had_old) {
        // The new entry is already in place, so a failed clean-up must not turn the installation
        // into an error.
        std::error_code ignored;
        std::filesystem::remove_all(native(backup), ignored);
    }
}

QList<ModelInfo> _get_selected_models() {
    return required_spacy_models();
}

} // namespace

QString system_models_dir() {
    // With the program in "/opt/app/bin" this gives "/opt/app/share/velarion/models". cleanPath()
    // resolves the ".." in the text only, and the folder need not exist.
    return QDir::cleanPath(QDir(_exe_dir()).filePath(QStringLiteral("../share/velarion/models")));
}

QString download_and_install_model(const ModelInfo& model, const ProgressCallback& on_progress,
                                   const std::atomic<bool>* cancel_event) {
    // The name becomes part of several paths below, so it is checked before anything is downloaded
    // or written.
    if (!is_plain_name(model.name))
        throw std::invalid_argument(
            QStringLiteral("Nome di modello non valido: '%1'").arg(model.name).toStdString());
    const QString folder = user_models_dir();
    const QString archive = QDir(folder).filePath(model.name + QStringLiteral(".whl"));
    const QString package = QDir(folder).filePath(model.name);

    download_with_progress(model.url, archive, on_progress, cancel_event);
    // The digest is optional: required_spacy_models() gives none for a package without a
    // configuration row. When there is one, it is checked before anything is unpacked.
    if (model.sha256 && !model.sha256->isEmpty())
        verify_sha256(archive, *model.sha256);

    // The new package is unpacked beside the old one and swapped in only once the whole archive has been
    // extracted, so a damaged download never costs the user the model that worked.
    QTemporaryDir staging(
        QDir(folder).filePath(QStringLiteral(".installing-") + model.name + QStringLiteral("-XXXXXX")));
    // QTemporaryDir deletes its folder when it goes out of scope, also after an exception. Its
    // place inside the models folder keeps the later renames within that folder.
    if (!staging.isValid()) {
        QFile::remove(archive);
        throw std::runtime_error(staging.errorString().toStdString());
    }
    // The sub-folder keeps the archive's entries apart from the ".previous" backup that
    // replace_entry() puts directly in the staging folder.
    const QString unpacked = QDir(staging.path()).filePath(QStringLiteral("content"));
    try {
        extract_zip_confined(archive, unpacked);
    } catch (const ZipReadError&) {
        QFile::remove(archive);
        // Nesting keeps the ZIP reader's own text available behind the message for the user.
        std::throw_with_nested(std::runtime_error(
            QStringLiteral(
                "Il file scaricato per '%1' non è un archivio ZIP valido. Potrebbe essere corrotto o "
                "l'URL errato.")
                .arg(model.name)
                .toStdString()));
    } catch (...) {
        // Other failures, such as a member that cannot be written, keep their own error, since the
        // archive itself may be sound.
        QFile::remove(archive);
        throw;
    }
    QFile::remove(archive);

    // Hidden and system entries are included so that nothing at the top level of the archive is
    // left behind in the staging folder.
    const QStringList entries =
        QDir(unpacked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // The package folder goes last: once it is in place the model counts as installed.
    for (const QString& entry : entries)
        if (entry != model.name)
            replace_entry(QDir(unpacked).filePath(entry), QDir(folder).filePath(entry), staging.path());
    if (entries.contains(model.name))
        replace_entry(QDir(unpacked).filePath(model.name), package, staging.path());
    return package;
}

QList<ModelInfo> get_obsolete_installed_models() {
    QList<ModelInfo> result;
    // Links are resolved here and in the paths compared with it below, so both sides have the same
    // form.
    const QString store = QFileInfo(user_models_dir()).canonicalFilePath();
    for (const QString& code : get_working_languages()) {
        const auto selected = get_selected_variant(code);
        if (!selected)
            continue;
        const ModelInfo chosen{selected->spacy_model_name, selected->model_version, selected->url,
                               selected->size_mb, std::nullopt};
        // Other variants are not offered as obsolete while the chosen one is missing, as one of
        // them may be the only model the language has.
        if (!is_model_installed(chosen))
            continue;
        for (const ModelVariant& variant : get_model_variants_for_language(code)) {
            // Two variants may name the same package; that package is in use even though the keys
            // differ.
            if (variant.variant_key == selected->variant_key ||
                variant.spacy_model_name == selected->spacy_model_name)
                continue;
            const ModelInfo other{variant.spacy_model_name, variant.model_version, variant.url,
                                  variant.size_mb, std::nullopt};
            const auto path = installed_model_path(other);
            // installed_model_path() may answer with the system-wide copy or the one beside the
            // executable, which remove_model() does not touch. An empty store path has to be
            // excluded because every string contains the empty string.
            if (!path || store.isEmpty() || !QFileInfo(*path).canonicalFilePath().contains(store))
                continue;
            // Languages may have variants in common, so a package already listed is not added
            // again.
            const bool listed = std::any_of(result.begin(), result.end(),
                                            [&](const ModelInfo& m) { return m.name == other.name; });
            if (!listed)
                result << other;
        }
    }
    return result;
}

bool remove_model(const QString& model_name) {
    // An empty name or "." would make the target the models folder itself, and ".." its parent,
    // and the call below deletes recursively.
    if (!is_plain_name(model_name))
        return false;
    const QString target = QDir(user_models_dir()).filePath(model_name);
    const QFileInfo info(target);
    if (!info.isDir())
        return false;
    std::error_code error;
    // If the target is a link to a folder, remove_all() deletes the link and not the folder it
    // points to.
    std::filesystem::remove_all(native(target), error);
    if (error) {
        logger().error(QStringLiteral("Errore rimozione %1: %2")
                           .arg(model_name, QString::fromStdString(error.message())));
        return false;
    }
    return true;
}

QList<ModelInfo> missing_models() {
    QList<ModelInfo> out;
    // A missing package shared by two working languages appears twice, since the required list has
    // one record per language.
    for (const ModelInfo& m : _get_selected_models())
        if (!is_model_installed(m))
            out << m;
    return out;
}

} // namespace velarion
