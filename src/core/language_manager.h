#pragma once
// The five working languages the program can analyse, the model sizes offered for each, and the user's
// choice of working languages and model variants (read afresh from the settings store on every call).

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velarion {

struct LanguageModel {
    QString code;
    QString name;
    QString spacy_model_name;
    QString tesseract_code;
    QString model_version;
    QString url;
    int size_mb = 0;
    QString faker_locale;
    std::optional<QString> sha256;

    bool operator==(const LanguageModel&) const = default;
};

struct ModelVariant {
    QString language_code;
    QString variant_key; // "sm", "md", "lg" or "trf"
    QString spacy_model_name;
    QString model_version;
    QString url;
    int size_mb = 0;
    QString label;
    QString description;
    int accuracy_stars = 0;
    int speed_stars = 0;
    bool requires_gpu = false;

    bool operator==(const ModelVariant&) const = default;
};

// The archive address of a model package in the public model repository.
QString model_archive_url(const QString& name, const QString& version);

const QList<LanguageModel>& available_languages_table(); // AVAILABLE_LANGUAGES
const QList<ModelVariant>& available_model_variants();   // AVAILABLE_MODEL_VARIANTS

std::optional<LanguageModel> get_language_by_code(const QString& code);
std::optional<LanguageModel> get_language_by_spacy_name(const QString& name);
QList<ModelVariant> get_model_variants_for_language(const QString& language_code);
// Whether the application folder holds "models_hf_ner/config.json" (asked afresh on every call).
bool is_trf_bundled();

// The working language codes from "languages/working": absent or an empty text → the default; a text →
// that one code; a list → its non-empty texts in order (an empty list stays empty).
QStringList get_working_languages();
// The system's language when it is one of the five, else "en".
QStringList default_working_languages();
QList<LanguageModel> working_language_objects();
// The stored variant of the language, else the default ("trf" when bundled, else "lg"), else the first;
// no value for a code without variants.
std::optional<ModelVariant> get_selected_variant(const QString& language_code);
void set_selected_variant(const QString& language_code, const QString& variant_key);
std::optional<LanguageModel> effective_language_model(const QString& language_code);

// The language argument of the OCR engine: the codes whose "*.traineddata" file lies in the data folder
// that resolve_tessdata_dir() finds, "osd" first, then the working languages' codes in their order; when
// no working language's code is there, every code present in ascending order ("osd" still first); empty
// when the folder has no data file or there is no folder. Codes joined by "+".
QString tesseract_lang_string();

} // namespace velarion
