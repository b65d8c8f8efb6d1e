/*
 * Builds the recognizers for German identifiers, with a pattern to find candidates and a check on
 * the text found. The tax number, IBAN and creditor identifier are matched a second time with
 * capture groups, which are joined into a text without blanks, while the VAT number goes to the
 * standard-number library. The creditor identifier may have a gap at any place in its digits, so
 * both of its expressions are generated by one helper, which keeps them in step.
 */
#include "core/detectors/german_recognizers.h"

#include "core/detectors/stdnum_validators.h"

namespace velarion {
namespace {

using recognizer_support::pattern;
using recognizer_support::recognizer;

// While this is true, the VAT recognizer gets its check; with false it would rest on the pattern
// alone.
constexpr bool kDeUstidAvailable = true;

// The eleven digits of the national identifier with at most one white-space character inside the run:
// one alternative per place of the gap. With `capture`, each part is a group of its own.
QString creditor_digits(bool capture) {
    const QString open = capture ? QStringLiteral("(") : QStringLiteral("");
    const QString close = capture ? QStringLiteral(")") : QStringLiteral("");
    QStringList alternatives{open + QStringLiteral("\\d{11}") + close};
    // The two parts always add up to eleven digits: k = 3 gives \d{3}\s\d{8}. With the unbroken
    // run this makes eleven alternatives, and a second gap matches none of them.
    for (int k = 1; k <= 10; ++k)
        alternatives << open + QStringLiteral("\\d{%1}").arg(k) + close + QStringLiteral("\\s") + open +
                            QStringLiteral("\\d{%1}").arg(11 - k) + close;
    // The enclosing group keeps the alternation to the digits; without it, each "|" would split
    // the whole expression built around it.
    return QStringLiteral("(?:") + alternatives.join(u'|') + QStringLiteral(")");
}

// "DE", two check digits, the three-letter business code and the national identifier, a blank allowed
// after the check digits and after the letters.
const QString kKreditorPattern =
    QStringLiteral("\\bDE\\d{2}\\s?[A-Z]{3}\\s?") + creditor_digits(false) + QStringLiteral("\\b");
// With capture on, the digits add 21 groups to the three before them, but only the one or two of
// the alternative that matched hold text. "DE12 ABC 012 34567890" is thus captured as "DE", "12",
// "ABC", "012" and "34567890". This constant is built at start-up by creditor_digits, so
// validate_kreditor must not be called from the initialization of static objects elsewhere.
const QString kKreditorSearch = QStringLiteral("(DE)(\\d{2})\\s?([A-Z]{3})\\s?") + creditor_digits(true);

// The pattern allows a blank after "DE", so "DE 123456789" is passed on as "DE123456789".
bool de_vat_check(const QString& t) {
    QString compacted = t;
    compacted.remove(u' ');
    return stdnum::de_vat_is_valid(compacted);
}

} // namespace

// Four pairs and a group of three make eleven digits, with a blank allowed only between these
// groups.
RecognizerPtr personalsteuernnummer_recognizer() {
    auto r =
        recognizer(QStringLiteral("DE_PERSONALSTEUERNNUMMER"),
                   {pattern(QStringLiteral("personalsteuernnummer_pattern"),
                            QStringLiteral("\\b\\d{2}\\s?\\d{2}\\s?\\d{2}\\s?\\d{2}\\s?\\d{3}\\b"), 0.8)},
                   {QStringLiteral("steuernummer"), QStringLiteral("steuer"),
                    QStringLiteral("identifikation"), QStringLiteral("idnr"), QStringLiteral("tax")},
                   QStringLiteral("de"));
    r->validate_result = recognizer_support::accepted_only(validate_pst);
    return r;
}

// Letters are allowed only in the first group of four after the check digits and in the last two
// places; the twelve characters between must be digits. In all that makes 22 characters without
// blanks.
RecognizerPtr iban_de_recognizer() {
    auto r = recognizer(
        QStringLiteral("DE_IBAN"),
        {pattern(QStringLiteral("iban_de_pattern"),
                 QStringLiteral("\\bDE\\d{2}\\s?[A-Z0-9]{4}\\s?\\d{4}\\s?\\d{4}\\s?\\d{4}\\s?[A-Z0-9]{2}\\b"),
                 0.9)},
        {QStringLiteral("iban"), QStringLiteral("konto"), QStringLiteral("banca"), QStringLiteral("bank"),
         QStringLiteral("account")},
        QStringLiteral("de"));
    r->validate_result = recognizer_support::accepted_only(validate_iban_de);
    return r;
}

RecognizerPtr kreditor_id_recognizer() {
    auto r = recognizer(
        QStringLiteral("DE_KREDITOR_ID"),
        {pattern(QStringLiteral("kreditor_id_pattern"), kKreditorPattern, 0.75)},
        {QStringLiteral("kreditor"), QStringLiteral("id"), QStringLiteral("sepa"), QStringLiteral("mandate")},
        QStringLiteral("de"));
    r->validate_result = recognizer_support::accepted_only(validate_kreditor);
    return r;
}

// The nine digits must be unbroken and end at a word boundary, so the start of a German IBAN
// written without blanks does not match.
RecognizerPtr de_ust_idnr_recognizer() {
    auto r = recognizer(
        QStringLiteral("DE_USTIDNR"),
        {pattern(QStringLiteral("de_ustidnr_pattern"), QStringLiteral("\\bDE\\s?\\d{9}\\b"), 0.85)},
        {QStringLiteral("ust"), QStringLiteral("ust-idnr"), QStringLiteral("umsatzsteuer"),
         QStringLiteral("vat")},
        QStringLiteral("de"));
    if (kDeUstidAvailable)
        r->validate_result = recognizer_support::verdict(de_vat_check);
    return r;
}

RecognizerList all_german_recognizers() {
    return {personalsteuernnummer_recognizer(), iban_de_recognizer(), kreditor_id_recognizer(),
            de_ust_idnr_recognizer()};
}

// "12 34 56 78 901" becomes "12345678901"; eleven equal digits fit the layout but are refused
// through the option.
std::pair<bool, QString> validate_pst(const QString& text) {
    static const QRegularExpression kPst = analysis::python_regex::compile(
        QStringLiteral("(\\d{2})\\s?(\\d{2})\\s?(\\d{2})\\s?(\\d{2})\\s?(\\d{3})"));
    return recognizer_support::search_and_join(kPst, text, recognizer_support::RepeatedDigit::Refused);
}

// The groups must follow the layout in iban_de_recognizer: if that pattern alone were widened, the
// added forms would be found and then fail here.
std::pair<bool, QString> validate_iban_de(const QString& text) {
    static const QRegularExpression kIban = analysis::python_regex::compile(
        QStringLiteral("(DE)(\\d{2})\\s?([A-Z0-9]{4})\\s?(\\d{4})\\s?(\\d{4})\\s?(\\d{4})\\s?([A-Z0-9]{2})"));
    return recognizer_support::search_and_join(kIban, text);
}

// Compiled once, on the first call, which spares rebuilding the long alternation for each
// candidate.
std::pair<bool, QString> validate_kreditor(const QString& text) {
    static const QRegularExpression kKreditor = analysis::python_regex::compile(kKreditorSearch);
    return recognizer_support::search_and_join(kKreditor, text);
}

} // namespace velarion
