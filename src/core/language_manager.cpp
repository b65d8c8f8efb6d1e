/*
 * Holds the fixed tables of analysable languages and model variants and combines them with the
 * user's stored choices. Codes from get_working_languages() pass through
 * effective_language_model(), which lays the variant found by get_selected_variant() over the
 * language's table row. The resulting list of models also gives tesseract_lang_string() its order
 * of OCR codes. The tables are built on first use and stay constant, while settings and folders
 * are read again on each call, so two calls in a row can differ if either changes between them.
 */
#include "core/language_manager.h"

#include "core/i18n.h"
#include "core/ocr_engine_location.h"
#include "core/utils/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

namespace velarion {

namespace {

// Goes into both the version field and the archive address of each table row, so a change here
// moves all the models together. A package must exist under this version for every name in the
// tables.
const QString kVersion = QStringLiteral("3.7.0");

// Builds one variant row. The address is derived from the same name and version that are stored,
// so the fields cannot disagree. The narrow literals are decoded as UTF-8, which the accented
// labels and descriptions depend on.
ModelVariant V(const char* lang, const char* key, const char* name, int size, const char* label,
               const char* desc, int accuracy, int speed, bool gpu) {
    const QString n = QString::fromUtf8(name);
    return ModelVariant{QString::fromUtf8(lang),
                        QString::fromUtf8(key),
                        n,
                        kVersion,
                        model_archive_url(n, kVersion),
                        size,
                        QString::fromUtf8(label),
                        QString::fromUtf8(desc),
                        accuracy,
                        speed,
                        gpu};
}

// Builds one language row in the same way as V(). The last field, sha256, is left without a value,
// so code using these rows must cope with a missing checksum.
LanguageModel L(const char* code, const char* name, const char* spacy, const char* tess, int size,
                const char* faker) {
    const QString n = QString::fromUtf8(spacy);
    return LanguageModel{QString::fromUtf8(code),
                         QString::fromUtf8(name),
                         n,
                         QString::fromUtf8(tess),
                         kVersion,
                         model_archive_url(n, kVersion),
                         size,
                         QString::fromUtf8(faker),
                         std::nullopt};
}

} // namespace

// Each placeholder occurs twice, once for the release folder and once for the file:
// "it_core_news_lg" and "3.7.0" end in
// "it_core_news_lg-3.7.0/it_core_news_lg-3.7.0-py3-none-any.whl". The two-argument arg() fills
// both in one pass, so a "%2" inside the name would not be replaced.
QString model_archive_url(const QString& name, const QString& version) {
    return QStringLiteral(
               "https://github.com/explosion/spacy-models/releases/download/%1-%2/%1-%2-py3-none-any.whl")
        .arg(name, version);
}

// Model name and size in each row match the "lg" variant of that language in
// available_model_variants(), so choosing "lg" leaves a row as it is. Keep the two tables in step
// when either changes. The returned reference stays valid for the rest of the process.
const QList<LanguageModel>& available_languages_table() {
    static const QList<LanguageModel> rows = {
        L("it", "Italian (Italiano)", "it_core_news_lg", "ita", 260, "it_IT"),
        L("en", "English", "en_core_web_lg", "eng", 730, "en_US"),
        L("de", "German (Deutsch)", "de_core_news_lg", "deu", 255, "de_DE"),
        L("fr", "French (Français)", "fr_core_news_lg", "fra", 280, "fr_FR"),
        L("es", "Spanish (Español)", "es_core_news_lg", "spa", 260, "es_ES"),
    };
    return rows;
}

// Each language has four rows in the order sm, md, lg, trf, with accuracy rising from 1 to 4 as
// speed falls from 4 to 1. A "trf" row names the language's lg package, so those two variants
// share spacy_model_name and url; tell them apart by variant_key. The keys are also what the
// settings store holds, so renaming one makes stored choices fall back to the default.
const QList<ModelVariant>& available_model_variants() {
    static const QList<ModelVariant> rows = {
        V("it", "sm", "it_core_news_sm", 13, "Small (sm)",
          "Modello leggero. Velocissimo, ideale per test rapidi o PC datati. Precisione base: può non "
          "riconoscere nomi meno comuni o rari.",
          1, 4, false),
        V("it", "md", "it_core_news_md", 43, "Medium (md)",
          "Modello intermedio. Buon compromesso tra velocità e precisione. Riconosce la maggior parte dei "
          "dati sensibili comuni, ma può avere difficoltà con testi ambigui.",
          2, 3, false),
        V("it", "lg", "it_core_news_lg", 260, "Large (lg) — Consigliato",
          "Modello completo. Ottima precisione per documenti ufficiali, contratti e certificati. Scelta "
          "predefinita e consigliata per la maggior parte degli utenti.",
          3, 2, false),
        V("it", "trf", "it_core_news_lg", 700, "AI Avanzata (trf) — Massima precisione",
          "Intelligenza Artificiale avanzata ad esecuzione 100% locale (GDPR compliant). Offre la massima "
          "precisione per riconoscere nomi, luoghi e organizzazioni. Richiede un PC potente ed è consigliata "
          "una scheda video dedicata.",
          4, 1, true),
        V("en", "sm", "en_core_web_sm", 12, "Small (sm)",
          "Lightweight model. Very fast, ideal for quick tests or older PCs. Basic accuracy: may miss less "
          "common or rare names.",
          1, 4, false),
        V("en", "md", "en_core_web_md", 40, "Medium (md)",
          "Intermediate model. Good balance between speed and accuracy. Recognizes most common sensitive "
          "data, but may struggle with ambiguous contexts.",
          2, 3, false),
        V("en", "lg", "en_core_web_lg", 730, "Large (lg) — Recommended",
          "Complete model. Excellent accuracy for official documents, contracts, and certificates. "
          "Recommended default choice for most users.",
          3, 2, false),
        V("en", "trf", "en_core_web_lg", 700, "Advanced AI (trf) — Best accuracy",
          "Advanced Artificial Intelligence with 100% local execution (GDPR compliant). Offers maximum "
          "accuracy for recognizing names, places, and organizations. Requires a powerful PC and a dedicated "
          "graphics card is recommended.",
          4, 1, true),
        V("de", "sm", "de_core_news_sm", 13, "Small (sm)",
          "Leichtes Modell. Sehr schnell, ideal für schnelle Tests oder ältere PCs. Grundgenauigkeit: "
          "erkennt seltene Namen möglicherweise nicht.",
          1, 4, false),
        V("de", "md", "de_core_news_md", 42, "Medium (md)",
          "Zwischenmodell. Guter Kompromiss zwischen Geschwindigkeit und Genauigkeit. Erkennt die meisten "
          "häufigen sensiblen Daten, kann aber bei mehrdeutigen Texten Schwierigkeiten haben.",
          2, 3, false),
        V("de", "lg", "de_core_news_lg", 255, "Large (lg) — Empfohlen",
          "Vollständiges Modell. Hervorragende Genauigkeit für offizielle Dokumente, Verträge und "
          "Zertifikate. Empfohlene Standardwahl für die meisten Benutzer.",
          3, 2, false),
        V("de", "trf", "de_core_news_lg", 700, "Erweiterte KI (trf) — Höchste Genauigkeit",
          "Erweiterte Künstliche Intelligenz mit 100% lokaler Ausführung (DSGVO-konform). Bietet höchste "
          "Genauigkeit bei der Erkennung von Namen, Orten und Organisationen. Erfordert einen "
          "leistungsstarken PC und eine dedizierte Grafikkarte wird empfohlen.",
          4, 1, true),
        V("fr", "sm", "fr_core_news_sm", 15, "Small (sm)",
          "Modèle léger. Très rapide, idéal pour des tests rapides ou des PC anciens. Précision de base : "
          "peut ne pas reconnaître les noms rares ou moins communs.",
          1, 4, false),
        V("fr", "md", "fr_core_news_md", 43, "Medium (md)",
          "Modèle intermédiaire. Bon compromis entre vitesse et précision. Reconnaît la plupart des données "
          "sensibles communes, mais peut avoir des difficultés avec des contextes ambigus.",
          2, 3, false),
        V("fr", "lg", "fr_core_news_lg", 280, "Large (lg) — Recommandé",
          "Modèle complet. Excellente précision pour les documents officiels, contrats et certificats. Choix "
          "par défaut recommandé pour la plupart des utilisateurs.",
          3, 2, false),
        V("fr", "trf", "fr_core_news_lg", 700, "IA Avancée (trf) — Précision maximale",
          "Intelligence Artificielle avancée avec exécution 100% locale (conforme au RGPD). Offre la "
          "précision maximale pour reconnaître les noms, lieux et organisations. Nécessite un PC puissant et "
          "une carte graphique dédiée est recommandée.",
          4, 1, true),
        V("es", "sm", "es_core_news_sm", 12, "Small (sm)",
          "Modelo ligero. Muy rápido, ideal para pruebas rápidas o PC antiguos. Precisión básica: puede no "
          "reconocer nombres poco comunes o raros.",
          1, 4, false),
        V("es", "md", "es_core_news_md", 42, "Medium (md)",
          "Modelo intermedio. Buen equilibrio entre velocidad y precisión. Reconoce la mayoría de los datos "
          "sensibles comunes, pero puede tener dificultades con textos ambiguos.",
          2, 3, false),
        V("es", "lg", "es_core_news_lg", 260, "Large (lg) — Recomendado",
          "Modelo completo. Excelente precisión para documentos oficiales, contratos y certificados. Opción "
          "predeterminada recomendada para la mayoría de los usuarios.",
          3, 2, false),
        V("es", "trf", "es_core_news_lg", 700, "IA Avanzada (trf) — Máxima precisión",
          "Inteligencia Artificial avanzada con ejecución 100% local (cumple con el RGPD). Ofrece la máxima "
          "precisión para reconocer nombres, lugares y organizaciones. Requiere un PC potente y se "
          "recomienda una tarjeta gráfica dedicada.",
          4, 1, true),
    };
    return rows;
}

// Compares exactly, letter case included: "IT" finds nothing. The result is a copy, so the caller
// may change it without touching the table.
std::optional<LanguageModel> get_language_by_code(const QString& code) {
    for (const LanguageModel& l : available_languages_table())
        if (l.code == code)
            return l;
    return std::nullopt;
}

// Searches the language rows, which hold the lg packages, and not the variants: "it_core_news_lg"
// is found, "it_core_news_sm" is not.
std::optional<LanguageModel> get_language_by_spacy_name(const QString& name) {
    for (const LanguageModel& l : available_languages_table())
        if (l.spacy_model_name == name)
            return l;
    return std::nullopt;
}

// Keeps the table order, smallest model first. An unknown code gives an empty list, which
// get_selected_variant() turns into no value.
QList<ModelVariant> get_model_variants_for_language(const QString& language_code) {
    QList<ModelVariant> out;
    for (const ModelVariant& v : available_model_variants())
        if (v.language_code == language_code)
            out << v;
    return out;
}

// The folder alone is not enough: without config.json inside, the model counts as absent. The
// answer decides whether get_selected_variant() defaults to "trf" or "lg".
bool is_trf_bundled() {
    const QString dir = QDir(application_dir()).filePath(QStringLiteral("models_hf_ner"));
    return QFileInfo(dir).isDir() && QFileInfo::exists(QDir(dir).filePath(QStringLiteral("config.json")));
}

// Takes the accepted codes from the table, so a language added there is recognised without a
// change here. The list has exactly one code: a system locale "de_AT" gives "de", while "pt_BR" is
// not in the table and gives "en".
QStringList default_working_languages() {
    QSet<QString> codes;
    for (const LanguageModel& l : available_languages_table())
        codes.insert(l.code);
    const QString system = detect_system_language(codes);
    return {system.isEmpty() ? QStringLiteral("en") : system};
}

// Codes are returned as stored, without a check against the table; working_language_objects() is
// where unknown ones drop out.
QStringList get_working_languages() {
    const QSettings settings;
    const QString key = QStringLiteral("languages/working");
    // Absence has to be settled by contains(), because value() returns an invalid value both for a
    // missing key and for a stored empty list, and the two have different results.
    if (!settings.contains(key))
        return default_working_languages();
    const QVariant value = settings.value(key);
    // Qt's INI format stores an empty list as "@Invalid()", which a later process reads back as an invalid
    // value: the list that was written, not an absent key.
    if (!value.isValid())
        return {};
    // Qt's INI format reads a list of one text back as a plain text, so this branch also serves a
    // user who chose a single language.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        return text.isEmpty() ? default_working_languages() : QStringList{text};
    }
    // Items that are empty or not texts are left out: a list of "it", "" and 5 gives just "it". If
    // nothing remains, the result is an empty list and not the default.
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant& item : value.toList())
            if (item.typeId() == QMetaType::QString && !item.toString().isEmpty())
                out << item.toString();
        return out;
    }
    // A value of another kind, written by some other tool, is no list of codes.
    return default_working_languages();
}

// Keeps the order of the stored codes, which tesseract_lang_string() passes on to the OCR engine.
// Repeated codes are not merged.
QList<LanguageModel> working_language_objects() {
    QList<LanguageModel> out;
    for (const QString& code : get_working_languages())
        if (auto m = effective_language_model(code))
            out << *m;
    return out;
}

// The stored key is a wish, not a guarantee: one that matches no row, such as "xl", is passed over
// and the default applies as if nothing were stored.
std::optional<ModelVariant> get_selected_variant(const QString& language_code) {
    // For "de" the key is "models/de/variant", the same one that set_selected_variant() writes;
    // both must change together. A missing entry reads as an empty text.
    const QString stored =
        QSettings().value(QStringLiteral("models/") + language_code + QStringLiteral("/variant")).toString();
    const QList<ModelVariant> variants = get_model_variants_for_language(language_code);
    if (variants.isEmpty())
        return std::nullopt;
    if (!stored.isEmpty())
        for (const ModelVariant& v : variants)
            if (v.variant_key == stored)
                return v;
    const QString fallback = is_trf_bundled() ? QStringLiteral("trf") : QStringLiteral("lg");
    for (const ModelVariant& v : variants)
        if (v.variant_key == fallback)
            return v;
    // Reached when the language has variants but none with the default key. The empty list was
    // handled above, so front() has an element.
    return variants.front();
}

// Stores the key without checking it against the variants. sync() writes it out at once instead of
// leaving that to Qt's event loop.
void set_selected_variant(const QString& language_code, const QString& variant_key) {
    QSettings settings;
    settings.setValue(QStringLiteral("models/") + language_code + QStringLiteral("/variant"), variant_key);
    settings.sync();
}

// Overlays the chosen variant on a copy of the language row. For "de" with "sm" the result has
// "de_core_news_sm" and 13 MB, but still the OCR code "deu" and the locale "de_DE", which do not
// depend on the model size. An unknown code gives no value.
std::optional<LanguageModel> effective_language_model(const QString& language_code) {
    auto base = get_language_by_code(language_code);
    if (!base)
        return std::nullopt;
    // A language row without any variants is still usable: it is returned as the table has it.
    const auto variant = get_selected_variant(language_code);
    if (!variant)
        return base;
    LanguageModel m = *base;
    m.spacy_model_name = variant->spacy_model_name;
    m.model_version = variant->model_version;
    m.url = variant->url;
    m.size_mb = variant->size_mb;
    return m;
}

// Works in two stages: first the working languages that have a data file, then, if there are none,
// all the data files found. With eng, ita and osd present and the working languages it and en, the
// result is "osd+ita+eng".
QString tesseract_lang_string() {
    const QString folder = resolve_tessdata_dir();
    if (folder.isEmpty())
        return QString();
    const QString suffix = QStringLiteral(".traineddata");
    QSet<QString> available;
    // Hidden and System widen the listing to files that QDir leaves out by default. System also
    // brings in broken links and special files, which isFile() below removes again.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString name = entry.fileName();
        // The size test excludes a file named just ".traineddata", which would give an empty code.
        // "ITA.traineddata" has 15 characters, 12 of them suffix, so the first 3 are kept and
        // lowered to "ita", the form used in the language table.
        if (entry.isFile() && name.size() > suffix.size() && name.endsWith(suffix, Qt::CaseInsensitive))
            available.insert(name.left(name.size() - suffix.size()).toLower());
    }
    QStringList ordered;
    if (available.contains(QStringLiteral("osd")))
        ordered.append(QStringLiteral("osd"));
    for (const LanguageModel& language : working_language_objects())
        if (available.contains(language.tesseract_code))
            ordered.append(language.tesseract_code);
    // The script-detection file recognises no text: with it alone in `ordered`, the data of the other
    // languages present is used as when no working language has its file, "osd" still first.
    if (ordered.size() > 1 || (ordered.size() == 1 && ordered.front() != QStringLiteral("osd")))
        return ordered.join(QLatin1Char('+'));
    // From here on no working language has its file. If "osd" is the one file present, `all` stays
    // empty below and the result is "osd" alone.
    if (available.isEmpty())
        return QString();
    QStringList all;
    for (const QString& code : available)
        if (code != QStringLiteral("osd"))
            all.append(code);
    // A QSet has no fixed iteration order, so sorting is what makes the result repeatable. "osd"
    // is kept out of the sort and put in front afterwards: deu, fra and osd give "osd+deu+fra",
    // not "deu+fra+osd".
    all.sort();
    if (available.contains(QStringLiteral("osd")))
        all.prepend(QStringLiteral("osd"));
    return all.join(QLatin1Char('+'));
}

} // namespace velarion
