/*
 * Searches a text for the originals of mapping rows by comparing case-folded forms, then carries
 * each hit back to positions in the text as it was written. The constructor folds the rows once
 * into a list of originals, longest key first, and into two alias lists; after that the object
 * only reads them. One search in folded text serves finding, replacing and the yes-or-no checks,
 * while the check across drawn pieces runs its own search on text without blanks.
 */
#include "core/document_writers/pdf_original_matcher.h"

#include <QHash>

#include <algorithm>

namespace velarion::pdf_privacy {
namespace {

// What stands between two words where an original has a blank: white space of any kind (line breaks and
// no-break spaces included), and the '+' and '_' that links and file names put in its place.
bool is_blank(char32_t c) {
    return c == u'+' || c == u'_' || QChar::isSpace(c);
}

// An original that begins or ends with a letter is not found inside a longer word; digits next to it do not
// hide it (a year inside a code, a name glued to a number are still there to read).
bool is_letter(char32_t c) {
    // Marks count as letters, so "ann" is not cut out of a word that goes on with a combining
    // accent.
    return QChar::isLetter(c) || QChar::isMark(c);
}

// A text case-folded, each run of blanks made one ' ' (or dropped), with where each of its units came from.
struct Folded {
    QString text;
    std::vector<qsizetype> from; // per unit of `text`: the first index in the source of its character or run
    std::vector<qsizetype> to;   // per unit of `text`: one past the last such index

    // Keeps the three members equally long, so an index into `text` is valid in `from` and `to`
    // too.
    void add(char16_t unit, qsizetype start, qsizetype end) {
        text += QChar(unit);
        from.push_back(start);
        to.push_back(end);
    }
};

// "Ann \n Lee" becomes "ann lee", and its one blank has from 3 and to 6. Folding goes character by
// character, so "ß" stays "ß" and does not match "SS".
Folded fold(const QString& source, bool drop_blanks) {
    Folded f;
    f.text.reserve(source.size());
    qsizetype i = 0;
    while (i < source.size()) {
        const qsizetype start = i;
        char32_t c = source.at(i++).unicode();
        if (QChar::isHighSurrogate(c) && i < source.size() && source.at(i).isLowSurrogate())
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), source.at(i++).unicode());
        if (is_blank(c)) {
            if (drop_blanks)
                continue;
            // The blank before this one ended exactly here, so both belong to one run: its unit is
            // stretched instead of a second being added.
            if (!f.text.isEmpty() && f.text.back() == u' ' && f.to.back() == start)
                f.to.back() = i;
            else
                f.add(u' ', start, i);
            continue;
        }
        const char32_t folded = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(folded)) {
            // Both halves carry the range of the whole character, so a hit mapped back never
            // splits a surrogate pair.
            f.add(QChar::highSurrogate(folded), start, i);
            f.add(QChar::lowSurrogate(folded), start, i);
        } else {
            f.add(static_cast<char16_t>(folded), start, i);
        }
    }
    return f;
}

// The form originals and aliases are compared in: " Ann_Lee " gives "ann lee". Runs are already
// collapsed, so one blank at each end is the most there can be. A text of blanks alone gives an
// empty key, which the constructor skips.
QString key_of(const QString& text) {
    QString key = fold(text, false).text;
    if (key.startsWith(u' '))
        key.remove(0, 1);
    if (key.endsWith(u' '))
        key.chop(1);
    return key;
}

char32_t code_point_at(const QString& text, qsizetype at) {
    const char16_t unit = text.at(at).unicode();
    if (QChar::isHighSurrogate(unit) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(unit, text.at(at + 1).unicode());
    return unit;
}

// Needs `at` to be at least 1; the search tests for the start of the text first.
char32_t code_point_before(const QString& text, qsizetype at) {
    const char16_t unit = text.at(at - 1).unicode();
    if (QChar::isLowSurrogate(unit) && at >= 2 && text.at(at - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(at - 2).unicode(), unit);
    return unit;
}

// Advances by one unit, so overlapping occurrences of a needle are all listed: "aa" in "aaa" gives
// [0, 2) and [1, 3).
std::vector<std::pair<qsizetype, qsizetype>> occurrences_of(const QStringList& needles, const QString& text) {
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    for (const QString& needle : needles)
        for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1))
            spans.emplace_back(at, at + needle.size());
    return spans;
}

// One span must cover the whole range; two neighbouring spans that cover it together do not count.
bool inside(const std::vector<std::pair<qsizetype, qsizetype>>& spans, qsizetype start, qsizetype end) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const auto& span) { return span.first <= start && end <= span.second; });
}

} // namespace

OriginalMatcher::OriginalMatcher(const MappingRows& rows) : rows_(rows) {
    QHash<QString, size_t> by_key;
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        const QString key = key_of(rows_[i].original);
        if (key.isEmpty())
            continue;
        const auto found = by_key.constFind(key);
        // "Ann Lee" and "ann_lee" share one key and so one entry; its rows stay in mapping order,
        // which makes the front one the fallback.
        if (found != by_key.constEnd()) {
            originals_[*found].rows.push_back(i);
            continue;
        }
        by_key.insert(key, originals_.size());
        Original original;
        original.key = key;
        original.compact = fold(rows_[i].original, true).text;
        original.starts_word = is_letter(code_point_at(key, 0));
        original.ends_word = is_letter(code_point_before(key, key.size()));
        original.rows = {i};
        originals_.push_back(std::move(original));
    }
    // Sorting has to wait until here, since `by_key` holds indexes into the unsorted list. Keys of
    // equal length keep the order of their rows.
    std::stable_sort(originals_.begin(), originals_.end(),
                     [](const Original& a, const Original& b) { return a.key.size() > b.key.size(); });
    for (const MappingRow& row : rows_) {
        const QString alias = key_of(row.alias);
        if (alias.isEmpty() || aliases_.contains(alias))
            continue;
        aliases_ << alias;
        compact_aliases_ << fold(row.alias, true).text;
    }
}

std::vector<std::pair<OriginalMatcher::Span, int>> OriginalMatcher::occurrences(const QString& folded,
                                                                                bool first_only) const {
    std::vector<std::pair<Span, int>> found;
    if (originals_.empty() || folded.isEmpty())
        return found;
    const auto alias_spans = occurrences_of(aliases_, folded);
    for (int index = 0; index < static_cast<int>(originals_.size()); ++index) {
        const Original& original = originals_[index];
        // With the keys "ann lee" and "ann", the text "ann lee, ann" gives [0, 7) first; "ann" is
        // then refused at 0 as taken and accepted at 9.
        qsizetype at = folded.indexOf(original.key);
        while (at >= 0) {
            const qsizetype end = at + original.key.size();
            // "ann" is refused in "joanna" but accepted in "ann2024". The tests for either end of
            // the text come first and keep the neighbour lookups in range.
            const bool whole_word =
                (!original.starts_word || at == 0 || !is_letter(code_point_before(folded, at))) &&
                (!original.ends_word || end == folded.size() || !is_letter(code_point_at(folded, end)));
            const bool taken = std::any_of(found.begin(), found.end(), [&](const auto& other) {
                return other.first.start < end && at < other.first.end;
            });
            if (!whole_word || taken || inside(alias_spans, at, end)) {
                // A refused place moves the search on by one unit only, because a valid occurrence
                // may overlap it.
                at = folded.indexOf(original.key, at + 1);
                continue;
            }
            found.push_back({Span{at, end}, index});
            // This is a hit of the longest original that occurs, not necessarily the leftmost hit.
            if (first_only)
                return found;
            at = folded.indexOf(original.key, end);
        }
    }
    return found;
}

std::vector<OriginalMatcher::Occurrence> OriginalMatcher::find(const QString& text) const {
    const Folded folded = fold(text, false);
    auto found = occurrences(folded.text, false);
    // Hits arrive grouped by original; `replace` needs them by position. They do not overlap, so
    // no two share a start.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
    std::vector<Occurrence> out;
    out.reserve(found.size());
    for (const auto& [span, index] : found) {
        const qsizetype start = folded.from[static_cast<size_t>(span.start)];
        // Taken from the last unit of the hit, as `span.end` may lie past the end of the vector.
        const qsizetype end = folded.to[static_cast<size_t>(span.end - 1)];
        const QStringView written = QStringView(text).sliced(start, end - start);
        const std::vector<int>& rows = originals_[static_cast<size_t>(index)].rows;
        // With the rows "ANN" and "Ann", a written "Ann" takes the second row's alias, while "ann"
        // equals neither and takes the first's.
        const auto exact = std::find_if(rows.begin(), rows.end(), [&](int row) {
            return rows_[static_cast<size_t>(row)].original == written;
        });
        out.push_back(
            {start, end, rows_[static_cast<size_t>(exact != rows.end() ? *exact : rows.front())].alias});
    }
    return out;
}

int OriginalMatcher::replace(QString& text) const {
    const std::vector<Occurrence> found = find(text);
    if (found.empty())
        return 0;
    // Built apart from `text`, because the occurrences are positions in the unchanged text.
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (const Occurrence& occurrence : found) {
        out += QStringView(text).sliced(at, occurrence.start - at);
        out += occurrence.alias;
        at = occurrence.end;
    }
    out += QStringView(text).sliced(at);
    text = out;
    return static_cast<int>(found.size());
}

bool OriginalMatcher::holds(const QString& text) const {
    return !occurrences(fold(text, false).text, true).empty();
}

// The single byte E9 is "é" in Latin-1 but not valid UTF-8, while "é" in UTF-8 takes two bytes;
// trying both readings covers either form.
bool OriginalMatcher::holds_bytes(const std::string& bytes) const {
    const auto size = static_cast<qsizetype>(bytes.size());
    return holds(QString::fromUtf8(bytes.data(), size)) || holds(QString::fromLatin1(bytes.data(), size));
}

// The pieces "An" and "n Lee" join to "annlee" with a joint at 2, which lies within the hit [0,
// 6). An original wholly inside one piece is not reported here; `holds` on that piece looks for
// it.
bool OriginalMatcher::holds_across(const QStringList& pieces) const {
    if (originals_.empty() || pieces.size() < 2)
        return false;
    QString joined;
    std::vector<qsizetype> joints;
    for (const QString& piece : pieces) {
        const QString folded = fold(piece, true).text;
        if (folded.isEmpty())
            continue;
        if (!joined.isEmpty())
            joints.push_back(joined.size());
        joined += folded;
    }
    const auto alias_spans = occurrences_of(compact_aliases_, joined);
    for (const Original& original : originals_) {
        if (original.compact.isEmpty())
            continue;
        for (qsizetype at = joined.indexOf(original.compact); at >= 0;
             at = joined.indexOf(original.compact, at + 1)) {
            const qsizetype end = at + original.compact.size();
            // Strict on both sides: a hit that merely begins or ends at a joint lies in the pieces
            // on one side of it.
            const bool across = std::any_of(joints.begin(), joints.end(),
                                            [&](qsizetype joint) { return at < joint && joint < end; });
            if (across && !inside(alias_spans, at, end))
                return true;
        }
    }
    return false;
}

} // namespace velarion::pdf_privacy
