/*
 * Tries shorter and shorter forms of an alias until one fits the estimated width. The stripped
 * text is tested whole, then the word-based forms in a fixed order, and last comes a plain cut at
 * a character count. The width is the number of code points times a constant, so no font is
 * consulted, and nothing is kept between calls.
 */
#include "core/detectors/alias_truncator.h"

#include "pytext/text.h"

#include <algorithm>
#include <cmath>

namespace velarion {

namespace {

// The first code point of a word (a surrogate pair stays whole).
QString first_char(const QString& word) {
    return word.left(pytext::cp_to_index(word, 1));
}

} // namespace

bool AliasTruncator::fits_width(const QString& text, double max_width) {
    return static_cast<double>(pytext::cp_len(text) * CHAR_WIDTH_PIXELS) <= max_width;
}

TruncationResult AliasTruncator::intelligently_truncate(const QString& alias, double max_width) const {
    const QString trimmed = pytext::strip(alias);
    if (trimmed.isEmpty())
        return {QString(), false, QStringLiteral("none")};
    if (fits_width(trimmed, max_width))
        return {trimmed, false, QStringLiteral("none")};

    const QStringList words = pytext::split(trimmed);
    if (words.size() >= 2) {
        const QString& first = words.front();
        const QString& last = words.back();
        // Two words "Alpha Beta" give "Alpha B."; from three words on, the second-last supplies
        // the initial, so "Alpha Beta Gamma" gives "Alpha B.Gamma".
        const QString name_initial =
            words.size() == 2
                ? first + QLatin1Char(' ') + first_char(last) + QLatin1Char('.')
                : first + QLatin1Char(' ') + first_char(words[words.size() - 2]) + QLatin1Char('.') + last;
        const QString initials_surname = first_char(first) + QLatin1Char('.') + last;
        const std::pair<QString, const char*> candidates[] = {
            {name_initial, "name_initial"}, {initials_surname, "initials_surname"}, {last, "surname_only"}};
        for (const auto& [text, strategy] : candidates)
            if (fits_width(text, max_width))
                return {text, true, QString::fromLatin1(strategy)};
    }

    const auto limit = static_cast<long long>(std::trunc(max_width / CHAR_WIDTH_PIXELS));
    // At 150 pixels the limit is 18 and the cut 15, so with the three dots the result has 18
    // characters, or 144 pixels. The floor of 1 keeps one character at very small widths, where
    // the result may be wider than max_width.
    const long long cut = std::max(1LL, limit - 3);
    return {trimmed.left(pytext::cp_to_index(trimmed, static_cast<qsizetype>(cut))) + QStringLiteral("..."),
            true, QStringLiteral("character_limit")};
}

} // namespace velarion
