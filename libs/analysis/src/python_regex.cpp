/*
 * Translates a Python regular expression to PCRE syntax and compiles it, with ignore_case off and
 * Unicode properties on, into a QRegularExpression.
 */
#include "analysis/python_regex.h"

#include "pytext/re.h"

namespace analysis::python_regex {

QString to_pcre(const QString& python_source, bool ignore_case) {
    return pytext::re::translate(python_source, {.ignore_case = ignore_case, .lf_newline = false});
}

QRegularExpression compile(const QString& python_source) {
    return QRegularExpression(to_pcre(python_source, false), QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace analysis::python_regex
