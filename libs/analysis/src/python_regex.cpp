#include "analysis/python_regex.h"

namespace analysis::python_regex {
namespace {

// The members of str.isspace(), as the body of a character class.
const QString kPythonSpace = QStringLiteral(
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}");
const QString kDottedAndDotlessI = QStringLiteral("\\x{130}\\x{131}");

bool is_hex(QChar c) {
    return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
}

// Length of the escape starting at `pos` (the backslash) and the code point it stands for, if any.
qsizetype escape_length(const QString& s, qsizetype pos, char32_t* literal) {
    *literal = 0;
    if (pos + 1 >= s.size())
        return 1;
    const QChar c = s[pos + 1];
    if (c == u'x' && pos + 3 < s.size() && is_hex(s[pos + 2]) && is_hex(s[pos + 3])) {
        *literal = s.mid(pos + 2, 2).toUInt(nullptr, 16);
        return 4;
    }
    if (!c.isLetterOrNumber())
        *literal = c.unicode();
    return 2;
}

bool covers_i(char32_t lo, char32_t hi) {
    return (lo <= U'I' && U'I' <= hi) || (lo <= U'i' && U'i' <= hi);
}

} // namespace

QString to_pcre(const QString& src, bool ignore_case) {
    QString out;
    out.reserve(src.size() + 16);
    qsizetype i = 0;
    while (i < src.size()) {
        const QChar c = src[i];
        if (c == u'\\') {
            char32_t lit;
            const qsizetype n = escape_length(src, i, &lit);
            const QStringView esc = QStringView(src).mid(i, n);
            if (esc == u"\\s")
                out += u'[' + kPythonSpace + u']';
            else if (esc == u"\\Z")
                out += QStringLiteral("\\z");
            else if (esc == u"\\S")
                out += QStringLiteral("[^") + kPythonSpace + u']';
            else
                out += esc;
            i += n;
        } else if (c == u'[') {
            // A class: copy it, widening \s and adding the Turkish I forms when I or i is a member.
            qsizetype j = i + 1;
            QString body;
            if (j < src.size() && src[j] == u'^')
                body += src[j++];
            bool has_i = false;
            bool first = true;
            char32_t prev = 0;
            bool prev_literal = false;
            while (j < src.size() && (src[j] != u']' || first)) {
                first = false;
                char32_t lit = 0;
                qsizetype n = 1;
                if (src[j] == u'\\') {
                    n = escape_length(src, j, &lit);
                    const QStringView esc = QStringView(src).mid(j, n);
                    body += esc == u"\\s" ? kPythonSpace : esc.toString();
                } else if (src[j] == u'-' && prev_literal && j + 1 < src.size() && src[j + 1] != u']') {
                    // A range prev-hi.
                    qsizetype k = j + 1;
                    char32_t hi = src[k].unicode();
                    qsizetype m = 1;
                    if (src[k] == u'\\')
                        m = escape_length(src, k, &hi);
                    if (covers_i(prev, hi))
                        has_i = true;
                    body += QStringView(src).mid(j, 1 + m);
                    j += 1 + m;
                    prev_literal = false;
                    continue;
                } else {
                    lit = src[j].unicode();
                    body += src[j];
                }
                if (lit == U'I' || lit == U'i')
                    has_i = true;
                prev = lit;
                prev_literal = lit != 0;
                j += n;
            }
            out += u'[' + body + (ignore_case && has_i ? kDottedAndDotlessI : QString()) + u']';
            i = j + 1;
        } else if (c == u'(' && i + 1 < src.size() && src[i + 1] == u'?') {
            // Group syntax: its letters (flags, names) are not literals.
            qsizetype j = i + 2;
            if (j < src.size() && (src[j] == u'P' || src[j] == u'<') && j + 1 < src.size() &&
                src[j + 1] != u'=' && src[j + 1] != u'!') {
                while (j < src.size() && src[j] != u'>')
                    ++j;
                ++j;
            } else {
                if (j < src.size() && src[j] == u'<')
                    ++j;
                ++j;
            }
            out += QStringView(src).mid(i, j - i);
            i = j;
        } else if (ignore_case && (c == u'I' || c == u'i')) {
            out += QStringLiteral("[Ii") + kDottedAndDotlessI + u']';
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

QRegularExpression compile(const QString& python_source) {
    return QRegularExpression(to_pcre(python_source, false), QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace analysis::python_regex
