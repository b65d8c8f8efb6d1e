/*
 * Builds the pattern recognizers for five kinds of Spanish identifier, all for analyses in "es".
 * Each factory pairs one scored expression and its context words with a check stored in
 * `validate_result`, which receives the matched text. NIE, NIF and IBAN use the regex checks at
 * the end, reduced by `accepted_only` to their verdict; CIF and DNI use the stdnum library checks
 * through `verdict`. Each call returns a new instance, so changing one leaves the others as they
 * were.
 */
#include "core/detectors/spanish_recognizers.h"

#include "core/detectors/stdnum_validators.h"

namespace velarion {
namespace {

using recognizer_support::pattern;
using recognizer_support::recognizer;

// A compile-time true, so the CIF and DNI factories attach their library checks; with false, those
// two would rest on pattern and score alone.
constexpr bool kEsStdnumAvailable = true;

// "ES", the check digits and the twenty digits of the account in the groups of four in which IBANs are
// printed, a blank allowed before each group.
const QString kIbanEsPattern =
    QStringLiteral("\\bES\\d{2}\\s?\\d{4}\\s?\\d{4}\\s?\\d{4}\\s?\\d{4}\\s?\\d{4}\\b");
// The same layout with each part captured and the blanks left outside the groups, so joining the
// groups drops them: "ES12 3456 7890 1234 5678 9012" gives "ES1234567890123456789012". Keep it in
// step with `kIbanEsPattern`, or matches of one may be refused by the other.
const QString kIbanEsSearch =
    QStringLiteral("(ES)(\\d{2})\\s?(\\d{4})\\s?(\\d{4})\\s?(\\d{4})\\s?(\\d{4})\\s?(\\d{4})");

} // namespace

RecognizerPtr nie_recognizer() {
    auto r =
        recognizer(QStringLiteral("ES_NIE"),
                   {pattern(QStringLiteral("nie_pattern"), QStringLiteral("\\b[XYZ]\\d{7}[A-Z]\\b"), 0.8)},
                   {QStringLiteral("nie"), QStringLiteral("identidad"), QStringLiteral("extranjero"),
                    QStringLiteral("foreigner"), QStringLiteral("identity")},
                   QStringLiteral("es"));
    r->validate_result = recognizer_support::accepted_only(validate_nie);
    return r;
}

RecognizerPtr nif_recognizer() {
    // The expression equals that of ES_DNI, so one text can be found under both types, here with
    // the lower base score.
    auto r = recognizer(QStringLiteral("ES_NIF"),
                        {pattern(QStringLiteral("nif_pattern"), QStringLiteral("\\b\\d{8}[A-Z]\\b"), 0.75)},
                        {QStringLiteral("nif"), QStringLiteral("identidad"), QStringLiteral("fiscal"),
                         QStringLiteral("taxpayer"), QStringLiteral("numero")},
                        QStringLiteral("es"));
    r->validate_result = recognizer_support::accepted_only(validate_nif);
    return r;
}

RecognizerPtr iban_es_recognizer() {
    auto r = recognizer(QStringLiteral("ES_IBAN"),
                        {pattern(QStringLiteral("iban_es_pattern"), kIbanEsPattern, 0.9)},
                        {QStringLiteral("iban"), QStringLiteral("cuenta"), QStringLiteral("banco"),
                         QStringLiteral("bank"), QStringLiteral("account")},
                        QStringLiteral("es"));
    r->validate_result = recognizer_support::accepted_only(validate_iban_es);
    return r;
}

RecognizerPtr es_cif_recognizer() {
    // The last place takes a digit or a letter from A to J. X, Y and Z are absent from the first
    // place, which keeps NIE numbers out.
    auto r = recognizer(QStringLiteral("ES_CIF"),
                        {pattern(QStringLiteral("es_cif_pattern"),
                                 QStringLiteral("\\b[ABCDEFGHJNPQRSUVW]\\d{7}[0-9A-J]\\b"), 0.85)},
                        {QStringLiteral("cif"), QStringLiteral("código de identificación fiscal")},
                        QStringLiteral("es"));
    if (kEsStdnumAvailable)
        r->validate_result = recognizer_support::verdict(stdnum::es_cif_is_valid);
    return r;
}

RecognizerPtr es_dni_recognizer() {
    auto r =
        recognizer(QStringLiteral("ES_DNI"),
                   {pattern(QStringLiteral("es_dni_pattern"), QStringLiteral("\\b\\d{8}[A-Z]\\b"), 0.85)},
                   {QStringLiteral("dni"), QStringLiteral("documento nacional")}, QStringLiteral("es"));
    if (kEsStdnumAvailable)
        r->validate_result = recognizer_support::verdict(stdnum::es_dni_is_valid);
    return r;
}

RecognizerList all_spanish_recognizers() {
    return {nie_recognizer(), nif_recognizer(), iban_es_recognizer(), es_cif_recognizer(),
            es_dni_recognizer()};
}

std::pair<bool, QString> validate_nie(const QString& text) {
    // Compiled on the first call and reused afterwards. There are no word boundaries here: the
    // search accepts the shape anywhere in `text`, and the recognizer's own pattern supplies the
    // boundaries.
    static const QRegularExpression kNie =
        analysis::python_regex::compile(QStringLiteral("([XYZ])(\\d{7})([A-Z])"));
    return recognizer_support::search_and_join(kNie, text);
}

std::pair<bool, QString> validate_nif(const QString& text) {
    static const QRegularExpression kNif = analysis::python_regex::compile(QStringLiteral("(\\d{8})([A-Z])"));
    return recognizer_support::search_and_join(kNif, text);
}

std::pair<bool, QString> validate_iban_es(const QString& text) {
    static const QRegularExpression kIban = analysis::python_regex::compile(kIbanEsSearch);
    return recognizer_support::search_and_join(kIban, text);
}

} // namespace velarion
