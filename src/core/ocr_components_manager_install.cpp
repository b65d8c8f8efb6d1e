// The downloadable OCR engine and language data: module values, presence checks and installers.

#include "core/ocr_components_manager_install.h"
#include "core/language_manager_components.h"
#include "core/models_manager_extract.h"
#include "core/ocr_engine_location.h"

#include "config/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace velarion {

namespace {

// A narrow literal because it goes unchanged into std::runtime_error in
// install_tesseract_binary(), which takes no QString.
const char* const kManualInstall =
    "Tesseract non è disponibile come download automatico su questa piattaforma.\n"
    "Installalo manualmente con:\n"
    "    sudo apt install tesseract-ocr\n"
    "Poi riavvia Velarion.";

// The bundle starts without address and digest, and both are filled in together, so an address
// implies a digest. Version and size are filled in either way.
TesseractBundle _get_tesseract_bundle() {
    const TesseractConfig& engine = current_config()->tesseract;
    TesseractBundle bundle{engine.version, QString(), engine.size_mb, std::nullopt};
    // Trimmed so that a variable holding only blanks counts as unset and a trailing newline does
    // not become part of the digest.
    const QString digest = qEnvironmentVariable("TESSERACT_SHA256").trimmed();
    // An engine is a program: without a digest to check it against, no address is offered at all.
    if (!digest.isEmpty() && !engine.url.isEmpty()) {
        bundle.url = engine.url;
        bundle.sha256 = digest;
    }
    return bundle;
}

// Keeps the configuration's order and drops nothing, so a code listed twice appears twice.
QList<TesseractLanguage> _get_ocr_languages() {
    QList<TesseractLanguage> out;
    for (const OCRLanguageConfig& row : current_config()->ocr_languages)
        out << TesseractLanguage{row.code, row.display_name, row.url, row.size_mb};
    return out;
}

// With a repeated code the first row wins. Codes come from the configuration, so callers must
// expect nullopt even for "ita" or "eng".
std::optional<TesseractLanguage> first_with_code(const QString& code) {
    for (const TesseractLanguage& lang : default_languages())
        if (lang.code == code)
            return lang;
    return std::nullopt;
}

QString engine_file_name() {
    return QFileInfo(user_tesseract_exe()).fileName();
}

} // namespace

const TesseractBundle& tesseract_bundle() {
    // A function-local static is initialised once, also when several threads arrive together. A
    // change to the configuration or to TESSERACT_SHA256 after the first call therefore has no
    // effect until the program restarts.
    static const TesseractBundle bundle = _get_tesseract_bundle();
    return bundle;
}

const QList<TesseractLanguage>& default_languages() {
    static const QList<TesseractLanguage> languages = _get_ocr_languages();
    return languages;
}

std::optional<TesseractLanguage> lang_italian() {
    return first_with_code(QStringLiteral("ita"));
}
std::optional<TesseractLanguage> lang_english() {
    return first_with_code(QStringLiteral("eng"));
}
std::optional<TesseractLanguage> lang_osd() {
    return first_with_code(QStringLiteral("osd"));
}

bool is_tesseract_runtime_installed() {
    return !resolve_tesseract_cmd().isEmpty();
}

bool is_language_installed(const QString& code) {
    const QString file = code + QStringLiteral(".traineddata");
    // The per-user folder is looked at separately because resolve_tessdata_dir() may settle on
    // another one, such as the folder named in the setting. Without this a file placed by
    // install_language() could be reported as missing.
    if (QFileInfo::exists(QDir(user_tessdata_dir()).filePath(file)))
        return true;
    const QString folder = resolve_tessdata_dir();
    // The test for empty must come first: QDir("") stands for the current directory, so a file
    // lying there would otherwise count as installed.
    return !folder.isEmpty() && QFileInfo::exists(QDir(folder).filePath(file));
}

bool is_language_installed(const TesseractLanguage& lang) {
    return is_language_installed(lang.code);
}
bool is_language_installed(const OCRLanguageConfig& lang) {
    return is_language_installed(lang.code);
}

bool tesseract_needs_manual_install() {
    return !is_tesseract_runtime_installed() && tesseract_bundle().url.isEmpty();
}

QString install_tesseract_binary(const ProgressCallback& on_progress, const std::atomic<bool>* cancel_event) {
    const TesseractBundle& bundle = tesseract_bundle();
    if (bundle.url.isEmpty() || !bundle.sha256 || bundle.sha256->isEmpty())
        throw std::runtime_error(kManualInstall);
    const QString target = user_tesseract_dir();
    const QString archive = QDir(target).filePath(QStringLiteral("tesseract-bundle.zip"));
    download_with_progress(bundle.url, archive, on_progress, cancel_event);
    // Must stay before the extraction: a mismatch throws here, so nothing from an unverified
    // archive is unpacked.
    verify_sha256(archive, *bundle.sha256);
    extract_zip_confined(archive, target);
    QFile::remove(archive);
    const QString exe = user_tesseract_exe();
    // A successful extraction says nothing about the layout. If the archive wraps its files in a
    // top folder "x", the engine lands in "x" below the target and this test fails.
    if (!QFileInfo::exists(exe))
        throw std::runtime_error(
            QStringLiteral("Bundle Tesseract scaricato ma %1 non trovato in %2. Lo ZIP è "
                           "strutturato correttamente?")
                .arg(engine_file_name(), QDir(target).absolutePath())
                .toStdString());
    return exe;
}

QString install_language(const TesseractLanguage& lang, const ProgressCallback& on_progress,
                         const std::atomic<bool>* cancel_event) {
    // The same file name that is_language_installed() looks for, so a finished download counts as
    // installed without any further registration.
    const QString target = QDir(user_tessdata_dir()).filePath(lang.code + QStringLiteral(".traineddata"));
    download_with_progress(lang.url, target, on_progress, cancel_event);
    return target;
}

std::pair<bool, QList<TesseractLanguage>> missing_ocr_components() {
    QList<TesseractLanguage> missing;
    for (const TesseractLanguage& lang : required_ocr_languages())
        if (!is_language_installed(lang))
            missing << lang;
    // The first value is true when the engine is missing, the opposite sense of
    // is_tesseract_runtime_installed(). False with an empty list means that nothing has to be
    // fetched.
    return {!is_tesseract_runtime_installed(), missing};
}

} // namespace velarion
