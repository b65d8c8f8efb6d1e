#pragma once
// The character and text rules of Python's str (code points, isspace, split, strip, splitlines, isdigit,
// isalpha, isupper, lower, format), the word characters of `re`'s `\w`, and the suffix rule of a file
// name. Texts are UTF-16; a surrogate pair counts as one code point, a lone surrogate as one of its own.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <stdexcept>

namespace pytext {

// Number of code points.
qsizetype cp_len(QStringView s);
// Whether `a` sorts before `b` by code points (as Python compares texts); QString's own order compares
// UTF-16 units, which puts characters beyond U+FFFF before U+E000…U+FFFF.
bool cp_less(QStringView a, QStringView b);
// Index of the code point number `cp_index` (clamped to the text's end).
qsizetype cp_to_index(QStringView s, qsizetype cp_index);
// Code point number of the index `index`.
qsizetype index_to_cp(QStringView s, qsizetype index);
// The first and the last `n` code points.
QStringView cp_prefix(QStringView s, qsizetype n);
QStringView cp_suffix(QStringView s, qsizetype n);

// str.isspace() of one code point, the whitespace of split()/strip() and of `\s`: ASCII blanks and
// separators, U+001C..U+001F, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000.
bool is_space(char32_t c);
// str.isspace() of a text: non-empty and every code point is a space.
bool is_space(QStringView s);
// A member of `\w` in a str pattern: a letter (L*), a digit or other number (Nd, Nl, No), or '_'.
bool is_word_char(char32_t c);
// A line boundary of str.splitlines(): LF, CR, VT, FF, U+001C..U+001E, U+0085, U+2028, U+2029.
bool is_line_boundary(char32_t c);

// str.splitlines(): CR LF is one boundary; a boundary at the very end adds no empty line; an empty text
// has no line.
QStringList splitlines(QStringView s);
// str.split() without a separator: runs of whitespace separate, leading/trailing whitespace ignored.
QStringList split(QStringView s);
// str.split(sep, maxsplit): `sep` must not be empty (std::invalid_argument otherwise).
QStringList split(QStringView s, QStringView sep, int maxsplit = -1);

QString strip(QStringView s);
QString lstrip(QStringView s);
QString rstrip(QStringView s);
// str.strip(chars): removes any of the code points in `chars` from both ends.
QString strip(QStringView s, QStringView chars);

// str.isdigit() of one code point: it has a digit value (decimal digits of every script, superscripts …).
bool is_digit(char32_t c);
// str.isdigit(): non-empty and every code point has a digit value.
bool is_digit(QStringView s);
// str.isalpha() of one code point: a letter (Lu, Ll, Lt, Lm, Lo).
bool is_alpha(char32_t c);
// str.isalpha(): non-empty and every code point is a letter.
bool is_alpha(QStringView s);
// str.isupper(): at least one cased code point, and no lower-case or title-case one.
bool is_upper(QStringView s);
// str.lower(): full lower-case mapping, with the final-sigma rule.
QString lower(QStringView s);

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
QString format(QStringView tmpl, const QHash<QString, QString>& values);

// The suffix of a file name (not a path), as pathlib's suffix: from the last dot to the end, when that dot
// is neither the first nor the last character of the name; otherwise empty. The letter case is kept.
QString file_suffix(QStringView file_name);

} // namespace pytext
