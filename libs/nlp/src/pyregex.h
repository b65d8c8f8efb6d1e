#pragma once
// Python `re` patterns (the source texts a serialized tokenizer holds) run with QRegularExpression.
// The translation keeps Python's meaning where PCRE2 differs: \uXXXX and \UXXXXXXXX escapes, \Z, the
// whitespace of \s and \S (str.isspace), "{,n}", a literal '[' inside a class, the u/L/a flags PCRE2 does
// not know, and '.' and '$' with "\n" as the only newline. \d, \w and \b use Unicode properties as
// Python's str patterns do. Compiled once; matching is const and thread-safe.

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>
#include <stdexcept>
#include <vector>

namespace nlp::pyre {

// A pattern that cannot be translated or compiled; the message gives the reason.
struct PatternError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The PCRE2 text of a Python pattern. Throws PatternError for a construct it cannot carry over.
QString translate(const QString& python_pattern);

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

    // re.search: the leftmost match.
    std::optional<Span> search(QStringView s) const;
    // bool(re.match): whether the pattern matches at the start of `s`.
    bool match(QStringView s) const;
    // re.finditer: the successive non-overlapping matches (empty matches included, as Python 3.7+ gives).
    std::vector<Span> finditer(QStringView s) const;

private:
    std::vector<QRegularExpression> parts_;
};

} // namespace nlp::pyre
