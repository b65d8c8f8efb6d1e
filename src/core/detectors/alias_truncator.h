#pragma once
// Shortens a person alias that would be too wide for a width in pixels, estimated at a fixed number of
// pixels per character: first word and initial, initial and last word, last word, or a cut with "...".

#include <QString>

namespace velarion {

struct TruncationResult {
    QString truncated_alias;
    bool was_truncated;
    QString strategy_used; // "none", "name_initial", "initials_surname", "surname_only", "character_limit"

    bool operator==(const TruncationResult&) const = default;
};

class AliasTruncator {
public:
    static constexpr int CHAR_WIDTH_PIXELS = 8;

    AliasTruncator() = default;

    // The alias trimmed, or the first of the shorter forms that fits `max_width`; characters are code points.
    // Stateless and thread-safe.
    TruncationResult intelligently_truncate(const QString& alias, double max_width = 150.0) const;

private:
    static bool fits_width(const QString& text, double max_width);
};

} // namespace velarion
