#pragma once
// The character semantics of the reference's lexical attributes. Those defined by Python's str methods
// (isspace, isalpha, isdigit, lower) and code-point slicing are pytext's; the two defined by the reference
// itself (punctuation, word shape) are here.

#include "pytext/text.h"

#include <QString>
#include <QStringView>

namespace nlp::text {

using pytext::cp_len;
using pytext::cp_prefix;
using pytext::cp_suffix;
using pytext::is_alpha;
using pytext::is_digit;
using pytext::is_space;
using pytext::lower;

// Every code point's category is a punctuation (P*); true for the empty text, as in the reference.
bool is_punct(QStringView s);

// The reference's word shape: letters as X/x, digits as d, other characters kept, runs cut after four;
// "LONG" for texts of 100 code points or more.
QString word_shape(QStringView s);

} // namespace nlp::text
