#pragma once
// The copy of a text that the analyzer sees: invisible characters dropped, slashes and commas between
// letters set apart, all-capital words title-cased for the language pipeline; with the map back to the
// source text's offsets (QString indices).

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
    // (std::invalid_argument), at most kMaxSize (std::length_error).
    void push_back(qsizetype src);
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
    std::vector<Run> runs_;
    qsizetype size_ = 0;
};

struct NormalizedText {
    QString text;
    OffsetMap offset_map;

    bool operator==(const NormalizedText&) const = default;
};

// The six characters that normalization drops (no-break space, soft hyphen, zero-width characters, BOM).
const QSet<char16_t>& strip_chars();
// The capital words that the title-case step leaves alone.
const QSet<QString>& caps_whitelist();

// Throws std::length_error for a text whose normalized form could exceed OffsetMap::kMaxSize.
NormalizedText normalize(const QString& text);
// Same length and the same map: each all-capital word of two or more letters A–Z, À–Ö, Ø–Þ that is not
// whitelisted becomes its first letter followed by the rest in lower case.
NormalizedText normalize_caps_for_ner(const NormalizedText& norm);
// The span [start, end) of norm.text as a span of the source text (clamped; never start > end).
std::pair<qsizetype, qsizetype> translate_span(const NormalizedText& norm, qsizetype start, qsizetype end);

} // namespace velarion
