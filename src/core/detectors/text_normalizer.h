#pragma once
// The copy of a text that the analyzer sees: invisible characters dropped, the forms in which people and
// programs write the same characters read as their plain ones (full-width and font forms, typographic
// spaces and dashes, combining marks, Greek and Cyrillic look-alikes among Latin letters), slashes and
// commas between letters set apart, all-capital words title-cased for the language pipeline; with the map
// back to the source text's offsets (QString indices).

#include <QSet>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace velarion {

// For each QString position of a normalized text, the index of the source character it came from. The map
// never decreases and mostly climbs by one per position, so it is kept as runs: position `at` maps to `src`
// and each following position to one more, up to the next run. A text with nothing dropped or set apart is
// one run whatever its length.
class OffsetMap {
public:
    // The longest normalized text the map holds (its positions are kept in 32 bits).
    static constexpr qsizetype kMaxSize = 0xFFFFFFFF;

    qsizetype size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The source index of position i (0 <= i < size()).
    qsizetype operator[](qsizetype i) const;
    // Appends the next position, which came from source index src: never less than the previous position's
    // (std::invalid_argument), at most kMaxSize (std::length_error). `source_length` is the number of source
    // indices, from src on, that the position stands for: more than one where several source characters
    // became one (a letter and the combining marks composed into it, a character beyond the Basic
    // Multilingual Plane read as a plain one).
    void push_back(qsizetype src, qsizetype source_length = 1);
    // Just past the source characters that position i (0 <= i < size()) stands for.
    qsizetype source_end(qsizetype i) const;
    // Every position's source index, one entry each (for checks; a large text's map is never expanded).
    std::vector<qsizetype> to_vector() const;
    std::size_t run_count() const { return runs_.size(); }

    bool operator==(const OffsetMap&) const = default;

private:
    struct Run {
        std::uint32_t at = 0;
        std::uint32_t src = 0;
        bool operator==(const Run&) const = default;
    };
    // A source index that stands with the characters after it for one or more positions.
    struct Wide {
        std::uint32_t src = 0;
        std::uint32_t length = 0;
        bool operator==(const Wide&) const = default;
    };
    std::vector<Run> runs_;
    std::vector<Wide> wide_; // by src; empty for most texts
    qsizetype size_ = 0;
};

struct NormalizedText {
    QString text;
    OffsetMap offset_map;

    bool operator==(const NormalizedText&) const = default;
};

// The six characters that normalization drops (no-break space, soft hyphen, zero-width characters, BOM);
// every other default-ignorable character (direction marks, word joiner, variation selectors …) is
// dropped too.
const QSet<char16_t>& strip_chars();
// The capital words that the title-case step leaves alone.
const QSet<QString>& caps_whitelist();

// Throws std::length_error for a text whose normalized form could exceed OffsetMap::kMaxSize.
NormalizedText normalize(const QString& text);
// The Latin letter or digit that a Greek or Cyrillic letter is drawn like (Cyrillic "А" for "A", Greek
// "Ο" for "O"), in the letter's case where Latin has one; 0 when it is like none.
char16_t latin_lookalike(char32_t c);
// Same length and the same map: each all-capital word of two or more letters A–Z, À–Ö, Ø–Þ that is not
// whitelisted becomes its first letter followed by the rest in lower case.
NormalizedText normalize_caps_for_ner(const NormalizedText& norm);
// The span [start, end) of norm.text as a span of the source text (clamped; never start > end): from the
// source of its first position to the end of the source of its last, so that characters dropped inside
// it belong to it and those at its edges do not.
std::pair<qsizetype, qsizetype> translate_span(const NormalizedText& norm, qsizetype start, qsizetype end);

} // namespace velarion
