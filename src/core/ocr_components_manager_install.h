#pragma once
// The downloadable OCR engine and language data files: what is offered, what is installed, installing.

#include "config/base.h"
#include "core/models_manager_download.h"
#include "core/ocr_components_manager.h"

#include <QList>
#include <QString>

#include <atomic>
#include <optional>
#include <utility>

namespace velarion {

// The downloadable engine archive.
struct TesseractBundle {
    QString version;
    QString url; // empty: the engine cannot be installed automatically
    int size_mb = 0;
    std::optional<QString> sha256;

    bool operator==(const TesseractBundle&) const = default;
};

// One downloadable language data file "<code>.traineddata".
struct TesseractLanguage {
    QString code;
    QString display_name;
    QString url;
    double size_mb = 0.0;

    bool operator==(const TesseractLanguage&) const = default;
};

// Built from the configuration at first use and unchanged afterwards. The engine archive has an address
// only when an operator configures both the address and its SHA-256 digest (TESSERACT_SHA256): a program
// is never fetched unchecked, so by default the engine comes from the system's packages.
const TesseractBundle& tesseract_bundle();           // TESSERACT_BUNDLE
const QList<TesseractLanguage>& default_languages(); // DEFAULT_LANGUAGES
std::optional<TesseractLanguage> lang_italian();     // LANG_ITALIAN
std::optional<TesseractLanguage> lang_english();     // LANG_ENGLISH
std::optional<TesseractLanguage> lang_osd();         // LANG_OSD

// Whether resolve_tesseract_cmd() finds an engine anywhere.
bool is_tesseract_runtime_installed();
// Whether "<code>.traineddata" exists in the per-user data folder or in the folder resolve_tessdata_dir()
// finds (existence only). Creates the per-user folders.
bool is_language_installed(const QString& code);
bool is_language_installed(const TesseractLanguage& lang);
bool is_language_installed(const OCRLanguageConfig& lang);
// No engine found and no engine archive address.
bool tesseract_needs_manual_install();

// Downloads the engine archive into the engine folder, checks its digest, extracts it there (its root
// becomes the engine folder, members confined to it) and returns the engine's path. Throws
// std::runtime_error with the manual-install message when there is no address or no digest (nothing is
// created), the download and digest errors (the archive stays after a mismatch), ZipReadError (archive and
// extracted files stay), or "Bundle Tesseract scaricato ma tesseract non trovato in <folder>. Lo ZIP è
// strutturato correttamente?".
QString install_tesseract_binary(const ProgressCallback& on_progress = {},
                                 const std::atomic<bool>* cancel_event = nullptr);
// Downloads the language file into the per-user data folder (an existing file is replaced only by a
// complete download) and returns its path. Throws the download errors.
QString install_language(const TesseractLanguage& lang, const ProgressCallback& on_progress = {},
                         const std::atomic<bool>* cancel_event = nullptr);

// (engine missing, required language files missing in required_ocr_languages() order).
std::pair<bool, QList<TesseractLanguage>> missing_ocr_components();

} // namespace velarion
