#pragma once
// Matching that tells "no match" apart from a failure of the engine. QRegularExpression answers an
// engine error (a match or JIT stack limit reached, a subject that is not well-formed UTF-16) with an
// invalid match that looks like "no match"; read that way, a text the engine gave up on would be reported
// as holding nothing. These helpers throw instead.

#include <QRegularExpression>
#include <QString>

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace analysis {

// The engine could not finish a match; the text was not analysed.
class RegexEngineError : public std::runtime_error {
public:
    explicit RegexEngineError(const QString& pattern);
};

// The first match of `re` in `subject` from `offset`; throws RegexEngineError when the engine fails.
QRegularExpressionMatch checked_match(const QRegularExpression& re, const QString& subject,
                                      qsizetype offset = 0);

// Calls `visit` with each successive match of `re` in `subject` from `offset`, as globalMatch finds them;
// throws RegexEngineError when the engine fails on any of them (the matches visited before stay visited).
// A `visit` that returns bool stops the walk by returning false.
template <typename Visit>
void for_each_match(const QRegularExpression& re, const QString& subject, qsizetype offset, Visit&& visit) {
    QRegularExpressionMatchIterator it = re.globalMatch(subject, offset);
    bool empty_at_end = false;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        empty_at_end = m.capturedLength(0) == 0 && m.capturedEnd(0) == subject.size();
        if constexpr (std::is_same_v<std::invoke_result_t<Visit&, const QRegularExpressionMatch&>, bool>) {
            if (!visit(m))
                return;
        } else {
            visit(m);
        }
    }
    // The iterator holds the attempt after the last match visited: invalid when the engine failed there,
    // and also, without any failure, after an empty match at the very end (there is no position left).
    if (!it.isValid() && !empty_at_end)
        throw RegexEngineError(re.pattern());
}

template <typename Visit>
void for_each_match(const QRegularExpression& re, const QString& subject, Visit&& visit) {
    for_each_match(re, subject, 0, std::forward<Visit>(visit));
}

} // namespace analysis
