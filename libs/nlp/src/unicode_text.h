#pragma once
// The character semantics of the reference's lexical attributes, which are defined by Python's str
// methods (isspace, isalpha, isdigit, isupper, lower) and unicodedata categories. Internal to libs/nlp;
// the runtime knows nothing of the application, so it does not borrow the application's helpers.

#include <QString>
#include <QStringView>

namespace nlp::text {

// str.isspace() of one code point: the bidirectional classes WS, B, S and the category Zs.
bool is_space(char32_t c);
// str.isspace() of a text: non-empty and every code point is a space.
bool is_space(QStringView s);
// str.isalpha(): non-empty and every code point is a letter (Lu, Ll, Lt, Lm, Lo).
bool is_alpha(QStringView s);
// str.isdigit(): non-empty and every code point has a digit value.
bool is_digit(QStringView s);
// Every code point's category is a punctuation (P*); true for the empty text, as in the reference.
bool is_punct(QStringView s);
// str.lower(): full lower-case mapping, with the final-sigma rule.
QString lower(QStringView s);

// Number of code points.
qsizetype cp_len(QStringView s);
// The first code point (as a text), and the last `n` code points.
QStringView cp_prefix(QStringView s, qsizetype n);
QStringView cp_suffix(QStringView s, qsizetype n);

// The reference's word shape: letters as X/x, digits as d, other characters kept, runs cut after four;
// "LONG" for texts of 100 code points or more.
QString word_shape(QStringView s);

} // namespace nlp::text
