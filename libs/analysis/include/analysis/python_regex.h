#pragma once
// Regular expressions written in Python's `re` dialect, run by QRegularExpression (PCRE2 with Unicode
// properties). The two engines agree on `\d`, `\w`, `\b`, classes, groups, look-arounds and quantifiers;
// they differ in three places, which to_pcre() rewrites:
// - `\s`: Python's white space is that of str.isspace() (U+001C..U+001F included, U+180E not);
// - case-insensitive matching: Python also folds U+0130 (İ) and U+0131 (ı) onto I and i;
// - `\Z`: Python's is the very end of the text, PCRE's `\z` (PCRE's `\Z` also allows a final line break).

#include <QRegularExpression>
#include <QString>

namespace analysis::python_regex {

// The PCRE2 expression that matches what `python_source` matches under Python's re, with re.IGNORECASE
// when `ignore_case` is set (the caller still passes its own case-insensitive option to the engine).
// Escapes other than `\s`/`\S` and the syntax after "(?" are copied unchanged.
QString to_pcre(const QString& python_source, bool ignore_case);

// A case-sensitive expression compiled once by the caller (Unicode properties on), as re.compile(source)
// without flags.
QRegularExpression compile(const QString& python_source);

} // namespace analysis::python_regex
