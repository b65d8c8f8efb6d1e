/*
 * Builds the recognizers for United States and United Kingdom identifiers, pairing each regular
 * expression with a score, related words and the language "en". Only the social security and bank
 * routing recognizers also install a check on the matched text; the other five rest on their
 * pattern and score. The two checks are plain functions that can also be called on their own.
 */
#include "core/detectors/english_recognizers.h"

#include "pytext/text.h"

namespace velarion {

using recognizer_support::pattern;
using recognizer_support::recognizer;

// The look-ahead refuses the areas 000 and 666 at the start of a match. The second alternative
// also lets a bare run of seven digits match, for which validate_ssn answers false because it
// needs nine.
RecognizerPtr ssn_recognizer() {
    auto r = recognizer(QStringLiteral("US_SSN"),
                        {pattern(QStringLiteral("ssn_pattern"),
                                 QStringLiteral("\\b(?!000|666)(?:\\d{3}-?\\d{2}-?|\\d{3})\\d{4}\\b"), 0.85)},
                        {QStringLiteral("ssn"), QStringLiteral("social"), QStringLiteral("security"),
                         QStringLiteral("number"), QStringLiteral("ss#")},
                        QStringLiteral("en"));
    // validate_ssn returns a pair and validate_routing a plain bool, which is why the two go
    // through different adapters.
    r->validate_result = recognizer_support::accepted_only(validate_ssn);
    return r;
}

RecognizerPtr us_driver_license_recognizer() {
    return recognizer(QStringLiteral("US_DRIVER_LICENSE"),
                      {pattern(QStringLiteral("us_driver_license_pattern"),
                               QStringLiteral("\\b[A-Z]{1,2}\\d{5,8}\\b"), 0.6)},
                      {QStringLiteral("driver"), QStringLiteral("license"), QStringLiteral("dl"),
                       QStringLiteral("license number")},
                      QStringLiteral("en"));
}

// Any free-standing run of nine digits matches, including a social security number written without
// hyphens, so the same text can match both recognizers, here with the lower score of 0.7 against
// 0.85.
RecognizerPtr bank_routing_recognizer() {
    auto r =
        recognizer(QStringLiteral("US_BANK_ROUTING"),
                   {pattern(QStringLiteral("bank_routing_pattern"), QStringLiteral("\\b\\d{9}\\b"), 0.7)},
                   {QStringLiteral("routing"), QStringLiteral("number"), QStringLiteral("aba"),
                    QStringLiteral("bank"), QStringLiteral("routing number")},
                   QStringLiteral("en"));
    r->validate_result = recognizer_support::verdict(validate_routing);
    return r;
}

RecognizerPtr us_ein_recognizer() {
    return recognizer(QStringLiteral("US_EIN"),
                      {pattern(QStringLiteral("us_ein_pattern"), QStringLiteral("\\b\\d{2}-\\d{7}\\b"), 0.7)},
                      {QStringLiteral("ein"), QStringLiteral("employer"), QStringLiteral("tax id"),
                       QStringLiteral("federal id")},
                      QStringLiteral("en"));
}

// The first letter can't be D, F, I, Q, U or V, the second can't be O either, and the last is A to
// D. A blank is optional between the parts, so "AB123456C" and "AB 12 34 56 C" both match.
RecognizerPtr uk_nino_recognizer() {
    return recognizer(
        QStringLiteral("UK_NINO"),
        {pattern(QStringLiteral("uk_nino_pattern"),
                 QStringLiteral(
                     "\\b[ABCEGHJ-PR-TW-Z][ABCEGHJ-NPR-TW-Z]\\s?\\d{2}\\s?\\d{2}\\s?\\d{2}\\s?[A-D]\\b"),
                 0.75)},
        {QStringLiteral("nino"), QStringLiteral("ni number"), QStringLiteral("national insurance")},
        QStringLiteral("en"));
}

// Accepts nine digits after "GB", grouped 3-4-2, or twelve when a further group of three follows.
RecognizerPtr uk_vat_recognizer() {
    return recognizer(
        QStringLiteral("UK_VAT"),
        {pattern(QStringLiteral("uk_vat_pattern"),
                 QStringLiteral("\\bGB\\s?\\d{3}\\s?\\d{4}\\s?\\d{2}(?:\\s?\\d{3})?\\b"), 0.75)},
        {QStringLiteral("vat"), QStringLiteral("vat number"), QStringLiteral("value added tax")},
        QStringLiteral("en"));
}

// Any free-standing run of ten digits matches, so the score is the lowest here.
RecognizerPtr uk_utr_recognizer() {
    return recognizer(QStringLiteral("UK_UTR"),
                      {pattern(QStringLiteral("uk_utr_pattern"), QStringLiteral("\\b\\d{10}\\b"), 0.3)},
                      {QStringLiteral("utr"), QStringLiteral("unique taxpayer reference")},
                      QStringLiteral("en"));
}

RecognizerList all_english_recognizers() {
    return {ssn_recognizer(),    us_driver_license_recognizer(), bank_routing_recognizer(),
            us_ein_recognizer(), uk_nino_recognizer(),           uk_vat_recognizer(),
            uk_utr_recognizer()};
}

// Searches rather than anchors, so the number may stand inside longer text. Each hyphen is
// optional by itself: "123456789" and "123-456789" both become "123-45-6789".
std::pair<bool, QString> validate_ssn(const QString& text) {
    static const QRegularExpression kSsn =
        analysis::python_regex::compile(QStringLiteral("(\\d{3})-?(\\d{2})-?(\\d{4})"));
    const QRegularExpressionMatch m = kSsn.match(text);
    if (!m.hasMatch())
        return {false, text};
    const QString area = m.captured(1), group = m.captured(2), serial = m.captured(3);
    if (area == u"000" || area == u"666" || (group == u"00" && serial == u"0000"))
        return {false, text};
    return {true, area + u'-' + group + u'-' + serial};
}

// Stripping comes first because the pattern is anchored at both ends. With the Unicode option, \d
// takes decimal digits of other scripts as well.
bool validate_routing(const QString& text) {
    static const QRegularExpression kNineDigits(QRegularExpression::anchoredPattern(QStringLiteral("\\d{9}")),
                                                QRegularExpression::UseUnicodePropertiesOption);
    return kNineDigits.match(pytext::strip(text)).hasMatch();
}

} // namespace velarion
