#pragma once
// The one persistent settings store (QSettings, organisation and application "Velarion") and the table of
// its keys. Other modules name keys only through the constants below.

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

namespace velarion {

// A new settings object on the store; nothing is cached, two objects see the same data.
std::unique_ptr<QSettings> app_settings();

// The installation's random identifier (a version-4 UUID, 36 characters, lower case). Made and stored
// (with a sync) on the first call, or when the stored value is empty; the stored text afterwards.
QString get_instance_id();

// Reads a list of texts, accepting the INI form in which a one-element list reads back as a single text.
// An absent key gives `default_value`.
QStringList read_string_list(const QSettings& settings, const QString& key,
                             const QStringList& default_value = {});

namespace settings_keys {

// Text: interface language code of the next start; default "en".
inline const QString UI_LANGUAGE = QStringLiteral("ui/language");
// Text: language forced on entity recognition, empty for automatic; default empty.
inline const QString NER_LANGUAGE_OVERRIDE = QStringLiteral("anonymizer/ner_language_override");
// Truth value: the language models have been loaded once; default false.
inline const QString FIRST_ML_LOAD_DONE = QStringLiteral("anonymizer/first_ml_load_done");
// Text: "plausible", "placeholder", "char_scrambler" or "remove"; default "plausible".
inline const QString ALIAS_STYLE = QStringLiteral("anon/alias_style");
// Text: "auto", "stream-replacement", "visual-overlay", "remove-overlay" or "char-scrambler"; default "auto"
// (any other text counts as "auto").
inline const QString PDF_SAVE_STRATEGY = QStringLiteral("pdf/save_strategy");
// List of texts: words never anonymized nor de-anonymized; default empty.
inline const QString PERMANENT_EXCLUSIONS = QStringLiteral("permanent_exclusions");
// List of texts: words always anonymized; default empty.
inline const QString PERMANENT_FORCED_ANONYMIZATIONS = QStringLiteral("permanent_forced_anonymizations");
// List of language codes: the working languages; absent means not yet configured.
inline const QString WORKING_LANGUAGES = QStringLiteral("languages/working");
// Text: path of the OCR engine program; default empty.
inline const QString TESSERACT_CMD = QStringLiteral("ocr/tesseract_cmd");
// Text: OCR language-data folder; default empty.
inline const QString TESSDATA_DIR = QStringLiteral("ocr/tessdata_dir");
// Truth value: the user chose to go on without OCR; default false.
inline const QString OCR_SKIPPED = QStringLiteral("ocr/skipped");
// Text: "auto", "light" or "dark"; default "auto" (any other text counts as "auto").
inline const QString APPEARANCE_THEME = QStringLiteral("appearance/theme");
// Truth value: the usage ping may be sent; default true.
inline const QString TELEMETRY_ENABLED = QStringLiteral("telemetry/enabled");
// Text: the installation identifier; made by get_instance_id().
inline const QString INSTANCE_ID = QStringLiteral("license/instance_id");

// Truth value "entities/<TYPE>_enabled": findings of that entity type are anonymized; default true.
QString entity_enabled(const QString& entity_type);
// Text "models/<code>/variant": "sm", "md", "lg" or "trf"; absent: the default variant.
QString model_variant(const QString& language_code);

} // namespace settings_keys

} // namespace velarion
