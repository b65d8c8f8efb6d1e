/*
 * Builds the recognizers for French identifiers, each made of a bounded pattern that finds
 * candidates and a check that runs on the text found. For three of them the check matches the same
 * layout again with capture groups and joins the groups into a text without blanks. The TVA number
 * goes to the standard-number library instead. The layout is thus written twice, and both
 * expressions must be changed together.
 */
#include "core/detectors/french_recognizers.h"

#include "core/detectors/stdnum_validators.h"

namespace velarion {
namespace {

using recognizer_support::pattern;
using recognizer_support::recognizer;

// While this is true, the TVA recognizer gets its check; with false it would rest on the pattern
// alone.
constexpr bool kFrTvaAvailable = true;

// FR, the check digits and the 23 characters of bank (5 digits), branch (5 digits), account (11 letters
// or digits) and key (2 digits), in the groups of four in which IBANs are printed, a blank allowed
// before each group.
const QString kIbanFrPattern = QStringLiteral("\\bFR\\d{2}\\s?\\d{4}\\s?\\d{4}\\s?\\d{2}[A-Z0-9]{2}\\s?[A-Z0-"
                                              "9]{4}\\s?[A-Z0-9]{4}\\s?[A-Z0-9]\\d{2}\\b");
// The same layout as kIbanFrPattern with groups around the parts to keep. The optional blanks
// stand outside the groups and so drop out of the joined text; a part left ungrouped would drop
// out too.
const QString kIbanFrSearch = QStringLiteral("(FR)(\\d{2})\\s?(\\d{4})\\s?(\\d{4})\\s?(\\d{2}[A-Z0-9]{2})\\s?"
                                             "([A-Z0-9]{4})\\s?([A-Z0-9]{4})\\s?([A-Z0-9]\\d{2})");

// The pattern allows a blank after "FR" and after the two key characters, so spaces are taken out
// before the check: "FR 12 345678901" is passed on as "FR12345678901".
bool fr_tva_check(const QString& t) {
    QString compacted = t;
    compacted.remove(u' ');
    return stdnum::fr_tva_is_valid(compacted);
}

} // namespace

// The parts 1, 2, 2, 2, 3, 3 and 2 add up to fifteen digits. The word boundaries keep the pattern
// from matching inside a longer unbroken run of digits.
RecognizerPtr nir_recognizer() {
    auto r = recognizer(
        QStringLiteral("FR_NIR"),
        {pattern(QStringLiteral("nir_pattern"),
                 QStringLiteral("\\b\\d\\s?\\d{2}\\s?\\d{2}\\s?\\d{2}\\s?\\d{3}\\s?\\d{3}\\s?\\d{2}\\b"),
                 0.85)},
        {QStringLiteral("nir"), QStringLiteral("insee"), QStringLiteral("securite"),
         QStringLiteral("sociale"), QStringLiteral("numéro"), QStringLiteral("assurance")},
        QStringLiteral("fr"));
    r->validate_result = recognizer_support::accepted_only(validate_nir);
    return r;
}

RecognizerPtr siret_recognizer() {
    auto r = recognizer(QStringLiteral("FR_SIRET"),
                        {pattern(QStringLiteral("siret_pattern"),
                                 QStringLiteral("\\b\\d{3}\\s?\\d{3}\\s?\\d{3}\\s?\\d{5}\\b"), 0.8)},
                        {QStringLiteral("siret"), QStringLiteral("siren"), QStringLiteral("établissement"),
                         QStringLiteral("establishment"), QStringLiteral("numero")},
                        QStringLiteral("fr"));
    r->validate_result = recognizer_support::accepted_only(validate_siret);
    return r;
}

RecognizerPtr iban_fr_recognizer() {
    auto r = recognizer(QStringLiteral("FR_IBAN"),
                        {pattern(QStringLiteral("iban_fr_pattern"), kIbanFrPattern, 0.9)},
                        {QStringLiteral("iban"), QStringLiteral("compte"), QStringLiteral("banque"),
                         QStringLiteral("bank"), QStringLiteral("account")},
                        QStringLiteral("fr"));
    r->validate_result = recognizer_support::accepted_only(validate_iban_fr);
    return r;
}

RecognizerPtr fr_tva_recognizer() {
    auto r = recognizer(QStringLiteral("FR_TVA"),
                        {pattern(QStringLiteral("fr_tva_pattern"),
                                 QStringLiteral("\\bFR\\s?[A-HJ-NP-Z0-9]{2}\\s?\\d{9}\\b"), 0.85)},
                        {QStringLiteral("tva"), QStringLiteral("numero tva"), QStringLiteral("n° tva"),
                         QStringLiteral("vat")},
                        QStringLiteral("fr"));
    if (kFrTvaAvailable)
        r->validate_result = recognizer_support::verdict(fr_tva_check);
    return r;
}

RecognizerList all_french_recognizers() {
    return {nir_recognizer(), siret_recognizer(), iban_fr_recognizer(), fr_tva_recognizer()};
}

// A run such as fifteen zeros fits the layout, so the repeated-digit option is needed to turn it
// down.
std::pair<bool, QString> validate_nir(const QString& text) {
    static const QRegularExpression kNir = analysis::python_regex::compile(
        QStringLiteral("(\\d)\\s?(\\d{2})\\s?(\\d{2})\\s?(\\d{2})\\s?(\\d{3})\\s?(\\d{3})\\s?(\\d{2})"));
    return recognizer_support::search_and_join(kNir, text, recognizer_support::RepeatedDigit::Refused);
}

// "123 456 789 01234" becomes "12345678901234". Unlike validate_nir, this passes no repeated-digit
// option and takes the default of search_and_join.
std::pair<bool, QString> validate_siret(const QString& text) {
    static const QRegularExpression kSiret =
        analysis::python_regex::compile(QStringLiteral("(\\d{3})\\s?(\\d{3})\\s?(\\d{3})\\s?(\\d{5})"));
    return recognizer_support::search_and_join(kSiret, text);
}

// The expression has no word boundaries, so called on its own it also finds the layout inside
// longer text; in the recognizer, kIbanFrPattern has already set the limits.
std::pair<bool, QString> validate_iban_fr(const QString& text) {
    static const QRegularExpression kIban = analysis::python_regex::compile(kIbanFrSearch);
    return recognizer_support::search_and_join(kIban, text);
}

} // namespace velarion
