#pragma once
// What the recognizer modules share: the recognizer handle the dispatcher hands out, patterns written in
// Python's re dialect, and the adapter that passes on only the verdict of a (verdict, canonical text) check.

#include "analysis/pattern_recognizer.h"
#include "analysis/python_regex.h"

#include <QRegularExpressionMatch>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velarion {

using RecognizerPtr = std::shared_ptr<analysis::PatternRecognizer>;
using RecognizerList = std::vector<RecognizerPtr>;

// A check of the matched text that answers (accepted, canonical text).
using PairCheck = std::pair<bool, QString> (*)(const QString& text);

namespace recognizer_support {

// A pattern whose expression is Python re source; the recognizer compiles it with its own flags.
inline analysis::Pattern pattern(const QString& name, const QString& python_regex, double score) {
    return analysis::Pattern{name, python_regex, score};
}

inline RecognizerPtr recognizer(const QString& entity, std::vector<analysis::Pattern> patterns,
                                const QStringList& context, const QString& language,
                                unsigned flags = analysis::kDefaultRegexFlags) {
    return std::make_shared<analysis::PatternRecognizer>(entity, std::move(patterns), context, language,
                                                         flags);
}

// Every captured group joined: the identifier without the white space between its groups.
inline QString joined_groups(const QRegularExpressionMatch& m) {
    QString out;
    for (int i = 1; i <= m.lastCapturedIndex(); ++i)
        out += m.captured(i);
    return out;
}

// Whether a number that is one digit repeated ("11111111111") is refused as a placeholder.
enum class RepeatedDigit { Accepted, Refused };

// (true, the joined groups) when `re` matches somewhere in `text`, else (false, text); also (false, text)
// when the joined groups are one character repeated and `repeated` refuses that.
inline std::pair<bool, QString> search_and_join(const QRegularExpression& re, const QString& text,
                                                RepeatedDigit repeated = RepeatedDigit::Accepted) {
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return {false, text};
    const QString joined = joined_groups(m);
    if (repeated == RepeatedDigit::Refused) {
        const QList<uint> cps = joined.toUcs4();
        if (std::all_of(cps.begin(), cps.end(), [&](uint c) { return c == cps.front(); }))
            return {false, text};
    }
    return {true, joined};
}

// A pair must never be attached as such (any pair would count as accepted): only its verdict is.
inline analysis::Validator accepted_only(PairCheck check) {
    return [check](const QString& text) -> std::optional<bool> { return check(text).first; };
}

// A library check that answers true or false.
inline analysis::Validator verdict(bool (*check)(const QString&)) {
    return [check](const QString& text) -> std::optional<bool> { return check(text); };
}

} // namespace recognizer_support
} // namespace velarion
