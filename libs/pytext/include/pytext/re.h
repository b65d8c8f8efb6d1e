#pragma once
// Python `re` patterns run with QRegularExpression. The translation keeps Python's meaning where PCRE2
// differs: \uXXXX and \UXXXXXXXX escapes, \Z, the whitespace of \s and \S (str.isspace), "{,n}", a
// literal '[' inside a class, the u/L/a flags PCRE2 does not know, '.' and '$' with "\n" as the only
// newline, and, with case ignored, U+0130 (İ) and U+0131 (ı) folded onto I and i. \d, \w and \b use
// Unicode properties as Python's str patterns do. Compiled once; matching is const and thread-safe.

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>
#include <stdexcept>
#include <vector>

namespace pytext::re {

// A pattern that cannot be translated or compiled; the message gives the reason.
struct PatternError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TranslateOptions {
    // re.IGNORECASE: I and i also stand for U+0130 and U+0131, alone and as class members (the caller
    // still compiles with its own case-insensitive option).
    bool ignore_case = false;
    // Starts the text with "(*LF)", so that '.', '$' and the multi-line anchors know "\n" as the only
    // newline whatever newline the PCRE2 build defaults to.
    bool lf_newline = true;
};

// The PCRE2 text of a Python pattern. Throws PatternError for a construct it cannot carry over.
QString translate(const QString& python_pattern, const TranslateOptions& options = {});

struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const Span&) const = default;
};

class Pattern {
public:
    enum class Use {
        Search, // search() and finditer(): one compiled expression
        Match,  // match() only: an expression too large for PCRE2 may be split at its top-level alternation
    };

    // Throws PatternError.
    static Pattern compile(const QString& python_pattern, Use use);

    // re.search: the leftmost match. `valid_utf16` (no lone surrogate in `s`, which the caller has
    // checked) spares the engine's own check of the whole subject on every call.
    std::optional<Span> search(QStringView s, bool valid_utf16 = false) const;
    // bool(re.match): whether the pattern matches at the start of `s`.
    bool match(QStringView s, bool valid_utf16 = false) const;
    // re.finditer: the successive non-overlapping matches (empty matches included, as Python 3.7+ gives).
    std::vector<Span> finditer(QStringView s) const;

private:
    std::vector<QRegularExpression> parts_;
};

// The most UTF-16 units a match of the Python pattern can span (every character counted as a possible
// surrogate pair), or nullopt when that is unbounded or the pattern uses a construct this does not measure.
std::optional<qsizetype> max_match_units(const QString& python_pattern);

// re.search for a pattern whose every top-level alternative ends with "$", as a tokenizer's suffix rules
// are. Such a match ends where the subject ends, so an alternative of bounded width can only start that
// many units before the end: those alternatives are searched from there and only the unbounded ones (such
// as "\.\.+$") over the whole subject, so stripping suffixes one at a time off a long run of punctuation
// no longer runs every rule from every position of the run. Gives what Pattern::search gives.
class EndAnchoredSearch {
public:
    // nullopt when the pattern does not have that shape.
    static std::optional<EndAnchoredSearch> compile(const QString& python_pattern);

    std::optional<Span> search(QStringView s, bool valid_utf16 = false) const;

private:
    std::optional<QRegularExpression> bounded_;
    std::optional<QRegularExpression> unbounded_;
    std::optional<QRegularExpression> whole_;
    qsizetype width_ = 0;
};

} // namespace pytext::re
