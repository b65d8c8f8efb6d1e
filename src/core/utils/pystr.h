#pragma once
// Text semantics that the program's behaviour is defined by (the length of a text in code points, the
// whitespace rules of split/strip, the character classes of isdigit/isalpha/isupper, named placeholders).
// Implemented once here; other modules never re-derive them.

#include <QHash>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace velarion::pystr {

// Number of Unicode code points (a surrogate pair counts once).
qsizetype cp_len(const QString& s);
// QString index of the code point number `cp_index` (clamped to the text's end).
qsizetype cp_to_index(const QString& s, qsizetype cp_index);
// Code point number of the QString index `index`.
qsizetype index_to_cp(const QString& s, qsizetype index);

// The whitespace of str.split()/str.strip(): ASCII blanks and separators, U+001C..U+001F, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t c);

// str.split() without a separator: runs of whitespace separate, leading/trailing whitespace ignored.
QStringList split(const QString& s);
// str.split(sep, maxsplit): `sep` must not be empty (std::invalid_argument otherwise).
QStringList split(const QString& s, const QString& sep, int maxsplit = -1);

QString strip(const QString& s);
QString lstrip(const QString& s);
QString rstrip(const QString& s);
// str.strip(chars): removes any of the code points in `chars` from both ends.
QString strip(const QString& s, const QString& chars);

// str.isdigit(): non-empty and every code point has a digit value (superscripts included).
bool isdigit(const QString& s);
// str.isalpha(): non-empty and every code point is a letter (Lu, Ll, Lt, Lm, Lo).
bool isalpha(const QString& s);
// str.isupper(): at least one cased code point, and no lower-case or title-case one.
bool isupper(const QString& s);

// The order of sorted() on texts: code point by code point, a shorter prefix first. Unlike QString's own
// comparison (UTF-16 units), a character beyond U+FFFF sorts after every character of the basic plane.
bool cp_less(const QString& a, const QString& b);

// Errors of format(), named after the failures they mirror.
struct FormatKeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct FormatIndexError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct FormatValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// str.format(**values) for named placeholders: "{name}" is replaced by values[name], "{{" and "}}" are
// literal braces. Throws FormatKeyError for a name without value, FormatIndexError for "{}" or "{0}",
// FormatValueError for an unmatched brace or a conversion/format specification (not supported here).
QString format(const QString& tmpl, const QHash<QString, QString>& values);

} // namespace velarion::pystr
