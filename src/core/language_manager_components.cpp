// The components that the working languages require: models and OCR data files.

#include "core/language_manager_components.h"

#include "config/settings.h"

#include <QHash>

namespace velarion {

// Every call asks the disk again through is_model_installed(), so a package installed or removed
// meanwhile is noticed.
QSet<QString> installed_language_codes() {
    QSet<QString> codes;
    for (const LanguageModel& row : available_languages_table()) {
        const auto model = effective_language_model(row.code);
        // A code without an effective model is left out, just as one whose package is absent.
        if (!model)
            continue;
        const ModelInfo info{model->spacy_model_name, model->model_version, model->url, model->size_mb,
                             model->sha256};
        if (is_model_installed(info))
            codes.insert(row.code);
    }
    return codes;
}

QList<ModelInfo> required_spacy_models() {
    QHash<QString, SpacyModelConfig> rows;
    // A later row with the same name replaces an earlier one, so the last configured row wins.
    for (const SpacyModelConfig& row : current_config()->spacy_models)
        rows.insert(row.name, row);
    QList<ModelInfo> out;
    // The result follows the order of the working languages. Two languages that share a package
    // give two records with the same name, because nothing here merges them.
    for (const LanguageModel& language : working_language_objects()) {
        const auto row = rows.constFind(language.spacy_model_name);
        if (row != rows.constEnd())
            out << ModelInfo{row->name, row->version, row->url, row->size_mb, row->sha256};
        else
            out << ModelInfo{language.spacy_model_name, language.model_version, language.url,
                             language.size_mb, std::nullopt};
    }
    return out;
}

QList<TesseractLanguage> required_ocr_languages() {
    QHash<QString, TesseractLanguage> by_code;
    for (const TesseractLanguage& lang : default_languages())
        by_code.insert(lang.code, lang);
    QList<TesseractLanguage> selected;
    for (const LanguageModel& language : working_language_objects()) {
        const auto lang = by_code.constFind(language.tesseract_code);
        if (lang != by_code.constEnd())
            selected << *lang;
    }
    // Returning here keeps "osd" from being listed alone, as it only accompanies the data of a
    // real language.
    if (selected.isEmpty())
        return {};
    QList<TesseractLanguage> out;
    // The "osd" file is added only when the default list has it.
    if (const auto osd = by_code.constFind(QStringLiteral("osd")); osd != by_code.constEnd())
        out << *osd;
    out << selected;
    return out;
}

} // namespace velarion
