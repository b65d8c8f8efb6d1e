/*
 * Holds the entity type names with their labels in two constant tables and derives the lists and
 * the hash the rest of the program reads. Each derived container is built on the first call and
 * then returned by reference, so it stays valid and unchanged until the program ends. The working
 * languages are not stored here: an installed function supplies them, and its answer selects which
 * country types join the base types. Table order is the order of the returned lists.
 */
#include "core/detectors/entity_catalog.h"

#include "core/i18n.h"

#include <QSet>

#include <mutex>
#include <utility>

namespace velarion {

namespace {

struct Row {
    const char* type;
    const char* label;
};

const Row kBase[] = {
    {"PERSON", "Nomi di persone"},        {"LOCATION", "Indirizzi e luoghi"},
    {"ORGANIZATION", "Organizzazioni"},   {"DATE_TIME", "Date e ore"},
    {"EMAIL_ADDRESS", "Indirizzi email"}, {"PHONE_NUMBER", "Numeri telefonici"},
    {"CREDIT_CARD", "Carte di credito"},  {"URL", "URL web"},
    {"IP_ADDRESS", "Indirizzi IP"},       {"IBAN_CODE", "IBAN (generico)"},
    {"BIC_CODE", "Codici BIC/SWIFT"},     {"MONETARY_AMOUNT", "Importi monetari"},
    {"POSTAL_CODE_5", "Codici postali"},
};

// The initializer_list is only a view of its rows. Their storage lasts as long as the static table
// they are written in, so copying a LangRows doesn't copy the rows.
struct LangRows {
    const char* code;
    std::initializer_list<Row> rows;
};

// A language added here reaches the type lists and labels without further changes in these
// functions, but its recognizers are chosen separately in recognizers_for_language.
const LangRows kCountry[] = {
    {"it",
     {{"IT_CODICE_FISCALE", "Codici fiscali"},
      {"IT_PARTITA_IVA", "Partite IVA"},
      {"IT_IBAN", "IBAN italiani"},
      {"IT_TARGA", "Targhe italiane"},
      {"IT_IUV", "ID univoco versamento (IUV)"},
      {"IT_IUR", "ID univoco riscossione (IUR)"},
      {"IT_PAYMENT_CODE", "Codice pagamento PagoPA"},
      {"IT_ADDRESS", "Indirizzi stradali"},
      {"IT_PHONE", "Numeri telefonici italiani"}}},
    {"en",
     {{"US_SSN", "US Social Security Number"},
      {"US_DRIVER_LICENSE", "US Driver License"},
      {"US_BANK_ROUTING", "US Bank Routing Number"},
      {"US_EIN", "US Employer Identification Number"},
      {"UK_NINO", "UK National Insurance Number"},
      {"UK_VAT", "UK VAT number"},
      {"UK_UTR", "UK Unique Taxpayer Reference"}}},
    {"de",
     {{"DE_PERSONALSTEUERNNUMMER", "German Tax ID (IdNr)"},
      {"DE_IBAN", "IBAN tedeschi"},
      {"DE_KREDITOR_ID", "Kreditor-ID (SEPA)"},
      {"DE_USTIDNR", "USt-IdNr (DE)"}}},
    {"fr",
     {{"FR_NIR", "NIR / Securite Sociale"},
      {"FR_SIRET", "SIRET"},
      {"FR_IBAN", "IBAN francesi"},
      {"FR_TVA", "Numero TVA (FR)"}}},
    {"es",
     {{"ES_NIE", "NIE"},
      {"ES_NIF", "NIF"},
      {"ES_IBAN", "IBAN spagnoli"},
      {"ES_CIF", "CIF"},
      {"ES_DNI", "DNI"}}},
};

} // namespace

const QStringList& base_entity_types() {
    static const QStringList types = [] {
        QStringList out;
        for (const Row& r : kBase)
            out << QString::fromUtf8(r.type);
        return out;
    }();
    return types;
}

const QList<std::pair<QString, QStringList>>& country_specific_entity_types() {
    static const QList<std::pair<QString, QStringList>> table = [] {
        QList<std::pair<QString, QStringList>> out;
        for (const LangRows& l : kCountry) {
            QStringList types;
            for (const Row& r : l.rows)
                types << QString::fromUtf8(r.type);
            out.push_back({QString::fromUtf8(l.code), types});
        }
        return out;
    }();
    return table;
}

// One flat hash covers both tables, so a type name must be unique across them: a repeated one
// would take the label inserted last. The hash has no useful order; ordered output comes from the
// lists.
const QHash<QString, QString>& entity_labels() {
    static const QHash<QString, QString> labels = [] {
        QHash<QString, QString> out;
        for (const Row& r : kBase)
            out.insert(QString::fromUtf8(r.type), QString::fromUtf8(r.label));
        for (const LangRows& l : kCountry)
            for (const Row& r : l.rows)
                out.insert(QString::fromUtf8(r.type), QString::fromUtf8(r.label));
        return out;
    }();
    return labels;
}

QString get_entity_label(const QString& entity_type) {
    const QString key = QStringLiteral("entity.") + entity_type;
    const QString text = t(key);
    // An empty text or the key itself counts as no translation, so "entity.PERSON" is never shown
    // as a label; the table then gives "Nomi di persone", and a type missing there is returned as
    // it is.
    if (!text.isEmpty() && text != key)
        return text;
    return entity_labels().value(entity_type, entity_type);
}

namespace {

struct WorkingLanguagesSource {
    std::mutex mutex;
    std::function<QStringList()> answer;
};

// The function-local static is created on first use, so the source can be installed or read during
// start-up whatever the order in which static objects are initialized.
WorkingLanguagesSource& working_languages_source() {
    static WorkingLanguagesSource source;
    return source;
}

} // namespace

// Replaces the previous source; an empty function removes it, after which no languages are
// reported.
void set_working_languages_source(std::function<QStringList()> source) {
    WorkingLanguagesSource& shared = working_languages_source();
    std::lock_guard lock(shared.mutex);
    shared.answer = std::move(source);
}

QStringList get_selected_language_codes(const QSettings* /*settings*/) {
    std::function<QStringList()> answer;
    {
        WorkingLanguagesSource& shared = working_languages_source();
        std::lock_guard lock(shared.mutex);
        // Only the copy is made under the lock. The function runs after it is released, so it may
        // itself install another source without a deadlock, and a slow answer blocks nobody. In
        // return, a replaced function may still be running in another thread, so whatever it
        // captures must outlive such a call.
        answer = shared.answer;
    }
    return answer ? answer() : QStringList();
}

const QStringList& country_specific_entity_types_for_language(const QString& language_code) {
    static const QStringList empty;
    // Binding by reference matters: the returned list is the one inside the static table, whereas
    // a copy would be gone on return.
    for (const auto& [code, types] : country_specific_entity_types())
        if (code == language_code)
            return types;
    return empty;
}

// The set finds repeats while the list keeps the order of first appearance. For "it" given twice
// the result has 22 types, the 13 base ones and the 9 Italian ones once; an unknown code adds
// nothing.
QStringList get_entity_types_for_languages(const QStringList& language_codes) {
    QStringList out;
    QSet<QString> seen;
    const auto add = [&](const QString& type) {
        if (seen.contains(type))
            return;
        seen.insert(type);
        out << type;
    };
    for (const QString& type : base_entity_types())
        add(type);
    for (const QString& code : language_codes)
        for (const QString& type : country_specific_entity_types_for_language(code))
            add(type);
    return out;
}

QStringList get_entity_types_for_selected_languages(const QSettings* settings) {
    return get_entity_types_for_languages(get_selected_language_codes(settings));
}

} // namespace velarion
