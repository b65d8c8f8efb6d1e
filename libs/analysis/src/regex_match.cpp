/*
 * Runs one match and turns an engine failure into an exception quoting the pattern, cut to 60
 * characters.
 */
#include "analysis/regex_match.h"

namespace analysis {

namespace {

QString error_message(const QString& pattern) {
    constexpr qsizetype kShown = 60;
    const QString shown = pattern.size() > kShown ? pattern.left(kShown) + QStringLiteral("…") : pattern;
    return QStringLiteral("Analisi del testo non riuscita: il motore delle espressioni regolari si è "
                          "fermato sull'espressione '%1'.")
        .arg(shown);
}

} // namespace

RegexEngineError::RegexEngineError(const QString& pattern)
    : std::runtime_error(error_message(pattern).toStdString()) {}

QRegularExpressionMatch checked_match(const QRegularExpression& re, const QString& subject,
                                      qsizetype offset) {
    QRegularExpressionMatch m = re.match(subject, offset);
    // A subject without a hit still gives a valid match object, so "not found" reaches the caller
    // as a normal result and does not throw.
    if (!m.isValid())
        throw RegexEngineError(re.pattern());
    return m;
}

} // namespace analysis
