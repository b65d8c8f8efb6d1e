#pragma once
// Regular expressions written in Python's `re` dialect, run by QRegularExpression (PCRE2 with Unicode
// properties). The translation is pytext's (the whitespace of `\s`, `\Z` as the very end, the folding of
// U+0130 and U+0131 onto I and i with case ignored, and the other differences it lists).

#include <QRegularExpression>
#include <QString>

namespace analysis::python_regex {

// The PCRE2 expression that matches what `python_source` matches under Python's re, with re.IGNORECASE
// when `ignore_case` is set (the caller still passes its own case-insensitive option to the engine).
// Throws pytext::re::PatternError for a construct Python's re would reject or that cannot be carried over.
QString to_pcre(const QString& python_source, bool ignore_case);

// A case-sensitive expression compiled once by the caller (Unicode properties on), as re.compile(source)
// without flags.
QRegularExpression compile(const QString& python_source);

} // namespace analysis::python_regex
