#include "core/detectors/generic_recognizers.h"

#include "core/detectors/stdnum_validators.h"
#include "core/detectors/stop_words.h"

namespace velarion {
namespace {

using recognizer_support::pattern;
using recognizer_support::recognizer;

constexpr bool kBicStdnumAvailable = true;

const QString kBicPattern = QStringLiteral("\\b[A-Z]{4}[A-Z]{2}[A-NP-Z0-9][A-Z0-9](?:[A-Z0-9]{3})?\\b");

// A number is one to three digits with groups of three after "." or ",", or a plain run of digits, then
// optional decimals after "." or ","; an amount neither starts nor ends inside a number, so a run such as
// '1234 EUR' or '€ 1,2345' is covered whole instead of leaving digits of it in clear, and no amount starts
// inside a word (the digits of an IBAN after its letters). The look-behind before the number also keeps
// each number from being tried again at every one of its digit groups.
const QString kMoneyNumber = QStringLiteral("(?:\\d{1,3}(?:[.,]\\d{3})+|\\d+)(?:[.,]\\d+)?");
const QString kMoneyPattern = QStringLiteral("[€$£¥]\\s*") + kMoneyNumber + QStringLiteral("(?!\\d)|") +
                              QStringLiteral("(?<!\\w)(?<!\\d[.,])") + kMoneyNumber +
                              QStringLiteral("\\s*(?:[€$£¥]|EUR|USD|GBP|JPY|CHF)");

} // namespace

bool validate_bic(const QString& text, const QString& language) {
    if (text != text.toUpper())
        return false;
    if (normalized_base_stop_words(language).contains(normalize_for_match(text)))
        return false;
    if (!kBicStdnumAvailable)
        return true;
    return stdnum::bic_is_valid(text);
}

RecognizerPtr bic_recognizer(const QString& language) {
    auto r =
        recognizer(QStringLiteral("BIC_CODE"), {pattern(QStringLiteral("bic_pattern"), kBicPattern, 0.75)},
                   {QStringLiteral("bic"), QStringLiteral("swift"), QStringLiteral("codice bic"),
                    QStringLiteral("swift code"), QStringLiteral("abi")},
                   language, analysis::DotAll | analysis::MultiLine);
    r->validate_result = [language](const QString& t) -> std::optional<bool> {
        return validate_bic(t, language);
    };
    return r;
}

RecognizerPtr monetary_amount_recognizer(const QString& language) {
    return recognizer(QStringLiteral("MONETARY_AMOUNT"),
                      {pattern(QStringLiteral("monetary_amount_pattern"), kMoneyPattern, 0.85)},
                      {QStringLiteral("importo"), QStringLiteral("totale"), QStringLiteral("amount"),
                       QStringLiteral("total"), QStringLiteral("pagamento"), QStringLiteral("saldo"),
                       QStringLiteral("betrag"), QStringLiteral("montant"), QStringLiteral("importe")},
                      language);
}

RecognizerPtr postal_code_recognizer(const QString& language) {
    return recognizer(QStringLiteral("POSTAL_CODE_5"),
                      {pattern(QStringLiteral("postal_code_5_pattern"), QStringLiteral("\\b\\d{5}\\b"), 0.3)},
                      {QStringLiteral("postal"), QStringLiteral("zip"), QStringLiteral("cap"),
                       QStringLiteral("codice postale"), QStringLiteral("code postal"),
                       QStringLiteral("código postal"), QStringLiteral("postleitzahl"),
                       QStringLiteral("plz")},
                      language);
}

RecognizerList all_generic_recognizers(const QString& language) {
    return {bic_recognizer(language), monetary_amount_recognizer(language), postal_code_recognizer(language)};
}

} // namespace velarion
