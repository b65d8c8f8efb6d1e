// Phrase matching of the preserved PDF writer: the originals of the replacement rows found among the words
// of a page's text layer.

#include "core/document_writers/pdf_writer.h"
#include "core/document_writers/pdf_writer_support.h"
#include "pytext/text.h"

#include <QChar>
#include <QPair>
#include <QSet>

#include <algorithm>
#include <exception>

namespace velarion::pdf_writer_internal {
// Strips characters that are not word characters from both ends only and lowercases the rest, so
// "(O'Brien)," becomes "o'brien" with its inner apostrophe kept. It works on code points, so a
// character outside the basic plane is not split. A token of punctuation alone becomes empty.
QString normalize_token(const QString& token) {
    const QList<uint> cps = token.toUcs4();
    qsizetype first = 0;
    qsizetype last = cps.size();
    while (first < last && !pytext::is_word_char(cps[first]))
        ++first;
    while (last > first && !pytext::is_word_char(cps[last - 1]))
        --last;
    QString inner;
    for (qsizetype i = first; i < last; ++i) {
        const char32_t c = cps[i];
        inner += QString::fromUcs4(&c, 1);
    }
    return pytext::strip(inner).toLower();
}

// Parts that normalize to nothing are left out, so "Mario - ROSSI," and "mario rossi" share the
// key "mario rossi".
QString normalized_key(const QString& original) {
    QStringList parts;
    for (const QString& part : pytext::split(original)) {
        const QString normalized = normalize_token(part);
        if (!normalized.isEmpty())
            parts << normalized;
    }
    return parts.join(QLatin1Char(' '));
}

// Groups the rows by the first normalized token, so a page word is compared only with phrases that
// can start there. Only an exact repeat of original and alias is skipped; the same original with
// another alias stays as a later candidate.
QHash<QString, std::vector<PhraseCandidate>> build_phrase_candidates(const MappingRows& mappings) {
    QHash<QString, std::vector<PhraseCandidate>> by_first;
    QSet<QPair<QString, QString>> seen;
    for (const MappingRow& row : mappings) {
        const QPair<QString, QString> key(row.original, row.alias);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        QStringList tokens;
        for (const QString& part : pytext::split(row.original)) {
            const QString normalized = normalize_token(part);
            if (!normalized.isEmpty())
                tokens << normalized;
        }
        // An original without any word characters has no first token to be filed under.
        if (tokens.isEmpty())
            continue;
        by_first[tokens.first()].push_back({row.alias, tokens});
    }
    // Longer phrases come first, so "Mario Rossi" is tried before "Mario". The stable sort keeps
    // row order among equal lengths, which lets the earlier row win.
    for (auto& list : by_first)
        std::stable_sort(list.begin(), list.end(), [](const PhraseCandidate& a, const PhraseCandidate& b) {
            return a.tokens.size() > b.tokens.size();
        });
    return by_first;
}

// Scans from left to right and takes the first candidate that fits at each word, so matches come
// out in word order and never overlap.
std::vector<PhraseMatch> find_phrase_matches(const std::vector<PageWord>& words,
                                             const MappingRows& mappings) {
    const auto candidates_by_first = build_phrase_candidates(mappings);
    if (candidates_by_first.isEmpty())
        return {};
    QStringList normalized_words;
    normalized_words.reserve(static_cast<qsizetype>(words.size()));
    // Empty results are kept, so that index i means the same word in both lists.
    for (const PageWord& word : words)
        normalized_words << normalize_token(word.text);

    std::vector<PhraseMatch> matches;
    const int count = static_cast<int>(words.size());
    int i = 0;
    while (i < count) {
        const QString& first = normalized_words[i];
        const auto found =
            first.isEmpty() ? candidates_by_first.cend() : candidates_by_first.constFind(first);
        if (found == candidates_by_first.cend() || found->empty()) {
            ++i;
            continue;
        }
        bool matched = false;
        for (const PhraseCandidate& candidate : *found) {
            const int end = i + static_cast<int>(candidate.tokens.size());
            // Goes on rather than stopping, because a shorter candidate further down may still fit
            // before the end of the page.
            if (end > count)
                continue;
            bool same = true;
            for (int k = 0; k < candidate.tokens.size() && same; ++k)
                same = normalized_words[i + k] == candidate.tokens[k];
            if (!same)
                continue;
            // The end index is exclusive. The box starts as the first word's and grows to enclose
            // the others: words spanning 10 to 40 and 45 to 80 give 10 to 80.
            PhraseMatch match{candidate.alias, i, end, words[i].x0, words[i].top, words[i].x1,
                              words[i].bottom};
            for (int k = i + 1; k < end; ++k) {
                match.x0 = std::min(match.x0, words[k].x0);
                match.x1 = std::max(match.x1, words[k].x1);
                match.y0 = std::min(match.y0, words[k].top);
                match.y1 = std::max(match.y1, words[k].bottom);
            }
            matches.push_back(match);
            // Jumps past the whole match, so none of its words can start or join another one.
            i = end;
            matched = true;
            break;
        }
        if (!matched)
            ++i;
    }
    return matches;
}

std::vector<std::vector<PageWord>> read_pdf_words(const QString& pdf_path) {
    auto document = open_poppler(pdf_path);
    std::vector<std::vector<PageWord>> pages;
    for (int i = 0; i < document->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        // A page that cannot be loaded gets an empty list, which keeps list positions equal to
        // page indexes.
        pages.push_back(page ? page_words(*page) : std::vector<PageWord>{});
    }
    return pages;
}

// Returns -1 when the file cannot be read, so callers must tell that apart from 0, which means no
// original was found.
int count_remaining_originals(const QString& pdf_path, const MappingRows& rows) {
    std::vector<std::vector<PageWord>> pages;
    try {
        pages = read_pdf_words(pdf_path);
    } catch (const std::exception&) {
        return -1;
    }
    // These rows carry the alias as the original too, so the same matcher can find where aliases
    // stand.
    MappingRows inserted;
    for (const MappingRow& row : rows)
        inserted.push_back({row.entity_type, row.alias, row.alias});
    int remaining = 0;
    for (const auto& words : pages) {
        const auto originals = find_phrase_matches(words, rows);
        if (originals.empty())
            continue;
        const auto aliases = find_phrase_matches(words, inserted);
        for (const PhraseMatch& m : originals) {
            // An original that lies wholly within an alias is part of the replacement. With
            // "Rossi" replaced by "Studio Rossi" at words 4 and 5, the original spans 5 to 6 and
            // the alias 4 to 6, so it is not counted.
            const bool inside_alias = std::any_of(aliases.begin(), aliases.end(), [&](const PhraseMatch& a) {
                return a.start <= m.start && m.end <= a.end;
            });
            if (!inside_alias)
                ++remaining;
        }
    }
    return remaining;
}

} // namespace velarion::pdf_writer_internal
