/*
 * Text operations on UTF-16 strings that work in code points, following the rules of Python's str
 * methods. Where a surrogate pair must count as one character, the functions walk the text with
 * for_each_cp or step over pairs themselves; searches for fixed text or for characters below
 * U+10000 go unit by unit. The predicates on a single code point feed the string predicates, the
 * splitting functions and strip_if, which does the work of the strip family. Nothing here keeps
 * state between calls, and results are either new strings or views into the caller's text, which
 * must then outlive them.
 */
#include "pytext/text.h"

#include <algorithm>

#include <QChar>
#include <QList>

namespace pytext {

namespace {

// Calls f(index, code point, width in UTF-16 units) for each code point; stops when f returns false.
// Returns false when stopped.
template <typename F> bool for_each_cp(QStringView s, F&& f) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        char32_t c = s[i].unicode();
        qsizetype w = 1;
        // A surrogate without its partner is passed on as a code point of width 1, so the walk
        // still advances. For 'a' followed by U+1F600, f gets (0, 'a', 1) and then (1, 0x1F600,
        // 2).
        if (QChar::isHighSurrogate(c) && i + 1 < n && s[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            w = 2;
        }
        if (!f(i, c, w))
            return false;
        i += w;
    }
    return true;
}

// Whether every code point satisfies `pred`.
template <typename Pred> bool all_of(QStringView s, Pred&& pred) {
    // True for empty text, which is why the string predicates below test isEmpty() themselves.
    return for_each_cp(s, [&](qsizetype, char32_t c, qsizetype) { return pred(c); });
}

// Decodes the code point that ends just before `end`, which must lie in 1..size. The width tells
// the caller how far to step back.
char32_t cp_before(QStringView s, qsizetype end, qsizetype* width) {
    char32_t c = s[end - 1].unicode();
    *width = 1;
    if (QChar::isLowSurrogate(c) && end >= 2 && s[end - 2].isHighSurrogate()) {
        c = QChar::surrogateToUcs4(s[end - 2], s[end - 1]);
        *width = 2;
    }
    return c;
}

// Forward counterpart of cp_before; `i` must be a valid index.
char32_t cp_at(QStringView s, qsizetype i, qsizetype* width) {
    char32_t c = s[i].unicode();
    *width = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(s[i], s[i + 1]);
        *width = 2;
    }
    return c;
}

template <typename Pred> QString strip_if(QStringView s, bool left, bool right, Pred&& pred) {
    // Both ends move by whole code points, so a pair is never cut. The right loop stops at
    // `begin`, so text made up of matching characters gives an empty string.
    qsizetype begin = 0, end = s.size(), w = 0;
    if (left)
        while (begin < end && pred(cp_at(s, begin, &w)))
            begin += w;
    if (right)
        while (end > begin && pred(cp_before(s, end, &w)))
            end -= w;
    return s.mid(begin, end - begin).toString();
}

bool in_chars(QStringView chars, char32_t c) {
    // all_of stops at the first x equal to c and returns false, so the negation means "found".
    // Empty `chars` contains nothing.
    return !all_of(chars, [&](char32_t x) { return x != c; });
}

bool is_cased(char32_t c) {
    // Titlecase letters such as U+01C5 are neither lower nor upper case, so they need their own
    // test.
    return QChar::isLower(c) || QChar::isUpper(c) || QChar::isTitleCase(c);
}

// Case-ignorable code points of the final-sigma context (Unicode's definition, abridged to the
// categories it names: Mn, Me, Cf, Lm, Sk, and the word-break MidLetter/MidNumLet/Single_Quote marks).
bool is_case_ignorable(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    // Punctuation that the category test above lets through, such as the apostrophe, has to be
    // listed by value.
    switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
        return true;
    default:
        return false;
    }
}

} // namespace

qsizetype cp_len(QStringView s) {
    qsizetype n = 0;
    // The callback must return true to go on. 'a' plus a surrogate pair counts 2, although size()
    // is 3.
    for_each_cp(s, [&](qsizetype, char32_t, qsizetype) {
        ++n;
        return true;
    });
    return n;
}

qsizetype cp_to_index(QStringView s, qsizetype cp_index) {
    // Starting from size() means an index past the last code point, or a negative one, gives the
    // end of the text. In 'a', U+1F600, 'b', code point 2 is at index 3.
    qsizetype count = 0, result = s.size();
    for_each_cp(s, [&](qsizetype i, char32_t, qsizetype) {
        if (count == cp_index) {
            result = i;
            return false;
        }
        ++count;
        return true;
    });
    return result;
}

qsizetype index_to_cp(QStringView s, qsizetype index) {
    qsizetype count = 0;
    for_each_cp(s, [&](qsizetype i, char32_t, qsizetype) {
        // Counts the code points that start before `index`, so an index inside a pair includes
        // that pair: in 'a', U+1F600, 'b', both index 2 and index 3 give 2.
        if (i >= index)
            return false;
        ++count;
        return true;
    });
    return count;
}

QStringView cp_prefix(QStringView s, qsizetype n) {
    qsizetype i = 0;
    // Stops after n code points instead of walking the whole text. Zero or negative n gives an
    // empty view, and a large n gives the whole text.
    while (n > 0 && i < s.size()) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        ++i;
        --n;
    }
    return s.first(i);
}

QStringView cp_suffix(QStringView s, qsizetype n) {
    qsizetype i = s.size();
    // Same walk as cp_prefix but from the end, so the low half of a pair is met first.
    while (n > 0 && i > 0) {
        if (s[i - 1].isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate())
            --i;
        --i;
        --n;
    }
    return s.sliced(i);
}

bool is_space(char32_t c) {
    // U+001C to U+001F count as blanks, as in Python's str.isspace. The run U+2000 to U+200A is
    // handled by the default branch.
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_space(QStringView s) {
    return !s.isEmpty() && all_of(s, [](char32_t c) { return is_space(c); });
}

bool is_word_char(char32_t c) {
    // Combining marks are not word characters: a letter followed by a separate U+0301 is a word
    // character and then a non-word one.
    if (c == U'_' || is_alpha(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

bool is_line_boundary(char32_t c) {
    // Narrower than is_space: U+001F, for one, is a blank but does not end a line.
    switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList splitlines(QStringView s) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = s.size();
    // Going by single units is enough, because no line boundary lies above U+FFFF or among the
    // surrogates.
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        if (!is_line_boundary(u))
            continue;
        lines.append(s.mid(start, i - start).toString());
        // CR LF is one boundary. "a\r\nb\n" gives "a" and "b"; without this step an empty line
        // would appear between them.
        if (u == u'\r' && i + 1 < n && s[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // Text after the last boundary is a line of its own, but a final boundary adds no empty line,
    // and empty text gives an empty list.
    if (start < n)
        lines.append(s.mid(start).toString());
    return lines;
}

QStringList split(QStringView s) {
    QStringList out;
    // Start of the word being read, or -1 between words. Runs of blanks therefore never yield
    // empty items: "  a b " gives "a" and "b".
    qsizetype start = -1;
    for_each_cp(s, [&](qsizetype i, char32_t c, qsizetype) {
        if (is_space(c)) {
            if (start >= 0) {
                out.append(s.mid(start, i - start).toString());
                start = -1;
            }
        } else if (start < 0) {
            start = i;
        }
        return true;
    });
    // A word that runs to the end of the text has no blank after it to close it.
    if (start >= 0)
        out.append(s.mid(start).toString());
    return out;
}

QStringList split(QStringView s, QStringView sep, int maxsplit) {
    // An empty separator would match at `from` without moving it on, and the loop below would not
    // end.
    if (sep.isEmpty())
        throw std::invalid_argument("empty separator");
    QStringList out;
    qsizetype from = 0;
    int splits = 0;
    // A negative maxsplit means no limit. With "a,b,c" and maxsplit 1 the result is "a" and "b,c".
    while (maxsplit < 0 || splits < maxsplit) {
        const qsizetype at = s.indexOf(sep, from);
        if (at < 0)
            break;
        out.append(s.mid(from, at - from).toString());
        from = at + sep.size();
        ++splits;
    }
    // The remainder is added even when empty, so "a," gives "a" and "", and empty text gives one
    // empty string, unlike the split on blanks above.
    out.append(s.mid(from).toString());
    return out;
}

QString strip(QStringView s) {
    return strip_if(s, true, true, [](char32_t c) { return is_space(c); });
}
QString lstrip(QStringView s) {
    return strip_if(s, true, false, [](char32_t c) { return is_space(c); });
}
QString rstrip(QStringView s) {
    return strip_if(s, false, true, [](char32_t c) { return is_space(c); });
}

QString strip(QStringView s, QStringView chars) {
    // `chars` is a set, not a prefix or suffix: stripping "xy" from "yxaxy" leaves "a".
    return strip_if(s, true, true, [&](char32_t c) { return in_chars(chars, c); });
}

bool is_digit(char32_t c) {
    return QChar::digitValue(c) >= 0;
}

bool is_digit(QStringView s) {
    return !s.isEmpty() && all_of(s, [](char32_t c) { return is_digit(c); });
}

bool is_alpha(char32_t c) {
    return QChar::isLetter(c);
}

bool is_alpha(QStringView s) {
    return !s.isEmpty() && all_of(s, [](char32_t c) { return is_alpha(c); });
}

bool is_upper(QStringView s) {
    bool cased = false;
    // Characters without case are let through but do not count as evidence: "A1" is upper case,
    // while "12" and the empty string are not.
    const bool ok = all_of(s, [&](char32_t c) {
        if (QChar::isLower(c) || QChar::isTitleCase(c))
            return false;
        if (QChar::isUpper(c))
            cased = true;
        return true;
    });
    return ok && cased;
}

QString lower(QStringView s) {
    QString out = s.toString().toLower();
    // Python lower-cases a capital sigma at the end of a word (preceded by a cased letter, not followed
    // by one, skipping case-ignorable characters) to the final form.
    if (!s.contains(QChar(0x03A3)))
        return out;
    // The context of a sigma is looked up in the original code points, in both directions, so they
    // are collected first.
    QList<char32_t> cps;
    for_each_cp(s, [&](qsizetype, char32_t c, qsizetype) {
        cps.append(c);
        return true;
    });
    QString result;
    result.reserve(out.size());
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == 0x03A3) {
            // Stays false when the start of the text is reached, so a sigma standing alone gets
            // the ordinary form.
            bool before = false;
            for (qsizetype j = i - 1; j >= 0; --j) {
                if (is_case_ignorable(cps[j]))
                    continue;
                before = is_cased(cps[j]);
                break;
            }
            bool after = false;
            for (qsizetype j = i + 1; j < cps.size(); ++j) {
                if (is_case_ignorable(cps[j]))
                    continue;
                after = is_cased(cps[j]);
                break;
            }
            // In U+03A3 U+0391 U+03A3 the first sigma has no cased letter before it and becomes
            // U+03C3; the last has one before and none after and becomes U+03C3's final form,
            // U+03C2.
            result.append(QChar(char16_t(before && !after ? 0x03C2 : 0x03C3)));
            continue;
        }
        // One code point as UTF-16 (fromUcs4 would drop a U+FEFF).
        const char16_t units[2] = {QChar::requiresSurrogates(c) ? QChar::highSurrogate(c) : char16_t(c),
                                   QChar::lowSurrogate(c)};
        // For a code point below U+10000 the length 1 leaves out the second unit, which holds no
        // meaningful value there.
        result.append(QStringView(units, QChar::requiresSurrogates(c) ? 2 : 1).toString().toLower());
    }
    return result;
}

QString format(QStringView tmpl, const QHash<QString, QString>& values) {
    QString out;
    out.reserve(tmpl.size());
    const qsizetype n = tmpl.size();
    // One pass from left to right; inserted values are not scanned again, so braces inside a value
    // stay as they are. "{{{name}}}" with name = x gives "{x}".
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = tmpl[i];
        if (c == u'}') {
            if (i + 1 < n && tmpl[i + 1] == u'}') {
                out.append(u'}');
                ++i;
                continue;
            }
            throw FormatValueError("Single '}' encountered in format string");
        }
        if (c != u'{') {
            out.append(c);
            continue;
        }
        if (i + 1 < n && tmpl[i + 1] == u'{') {
            out.append(u'{');
            ++i;
            continue;
        }
        // The first '}' closes the field, so any '{' before it ends up in the field name and is
        // refused below.
        const qsizetype close = tmpl.indexOf(u'}', i + 1);
        if (close < 0)
            throw FormatValueError("Single '{' encountered in format string");
        const QString field = tmpl.mid(i + 1, close - i - 1).toString();
        if (field.contains(u'{'))
            throw FormatValueError("unexpected '{' in field name");
        // Tested before the positional check, so "{0:x}" is reported as an unsupported format
        // specification.
        if (field.contains(u'!') || field.contains(u':'))
            throw FormatValueError("conversions and format specifications are not supported");
        // Catches both "{}" and "{0}"; the empty test must come first because at(0) needs a
        // character.
        if (field.isEmpty() || field.at(0).isDigit())
            throw FormatIndexError("positional placeholder in a text formatted by name");
        const auto it = values.constFind(field);
        if (it == values.constEnd())
            throw FormatKeyError(field.toStdString());
        out.append(*it);
        // Lands on the closing brace; the loop's own ++i then steps past it.
        i = close;
    }
    return out;
}

QString file_suffix(QStringView file_name) {
    const qsizetype dot = file_name.lastIndexOf(u'.');
    // Covers a missing dot (-1), a leading dot as in ".profile" and a trailing dot as in "name.".
    // Otherwise the suffix keeps its dot: "a.tar.gz" gives ".gz".
    if (dot <= 0 || dot == file_name.size() - 1)
        return QString();
    return file_name.mid(dot).toString();
}

bool cp_less(QStringView a, QStringView b) {
    // Comparing UTF-16 units would put U+1F600, which starts with 0xD83D, before U+FF5E. As code
    // points they sort the other way round.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace pytext
