#pragma once
// The copy of a text that the analyzer sees: invisible characters dropped, slashes and commas between
// letters set apart, all-capital words title-cased for the language pipeline; with the map back to the
// source text's offsets (QString indices).

#include <QSet>
#include <QString>

#include <utility>
#include <vector>

namespace velarion {

struct NormalizedText {
    QString text;
    // One entry per QString position of `text`: the index of the source character it came from.
    std::vector<qsizetype> offset_map;

    bool operator==(const NormalizedText&) const = default;
};

// The six characters that normalization drops (no-break space, soft hyphen, zero-width characters, BOM).
const QSet<char16_t>& strip_chars();
// The capital words that the title-case step leaves alone.
const QSet<QString>& caps_whitelist();

NormalizedText normalize(const QString& text);
// Same length and the same map: each all-capital word of two or more letters A–Z, À–Ö, Ø–Þ that is not
// whitelisted becomes its first letter followed by the rest in lower case.
NormalizedText normalize_caps_for_ner(const NormalizedText& norm);
// The span [start, end) of norm.text as a span of the source text (clamped; never start > end).
std::pair<qsizetype, qsizetype> translate_span(const NormalizedText& norm, qsizetype start, qsizetype end);

} // namespace velarion
