/*
 * Works on QString text by Unicode code point although QString stores UTF-16 units. Counting,
 * index conversion, whitespace splitting and the character class tests pass a callback to one
 * forward walk, which stops as soon as the callback returns false; stripping instead steps inwards
 * from either end. Splitting by a separator and filling placeholders scan UTF-16 units directly,
 * and ordering compares decoded copies. No state is shared between calls.
 */
#include "core/utils/pystr.h"

#include <algorithm>

#include <QChar>

namespace velarion::pystr {

namespace {

// Iterates the code points of a QString, yielding (index, code point, width in UTF-16 units).
template <typename F> void for_each_cp(const QString& s, F&& f) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        char32_t c = s.at(i).unicode();
        qsizetype w = 1;
        // Only a high unit directly followed by a low one is joined; a lone surrogate is passed on
        // as it is with width 1. For a, U+1F600, b the callback gets the indexes 0, 1 and 3.
        if (QChar::isHighSurrogate(c) && i + 1 < n && s.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s.at(i), s.at(i + 1));
            w = 2;
        }
        if (!f(i, c, w))
            return;
        i += w;
    }
}

// Decodes the code point that ends just before `end`, so `end` must be at least 1; `width` tells
// the caller how far to step back.
char32_t cp_before(const QString& s, qsizetype end, qsizetype* width) {
    char32_t c = s.at(end - 1).unicode();
    *width = 1;
    if (QChar::isLowSurrogate(c) && end >= 2 && s.at(end - 2).isHighSurrogate()) {
        c = QChar::surrogateToUcs4(s.at(end - 2), s.at(end - 1));
        *width = 2;
    }
    return c;
}

char32_t cp_at(const QString& s, qsizetype i, qsizetype* width) {
    char32_t c = s.at(i).unicode();
    *width = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        c = QChar::surrogateToUcs4(s.at(i), s.at(i + 1));
        *width = 2;
    }
    return c;
}

// The predicate's argument is decoded first and sets `w`, so each step moves over a whole
// surrogate pair. The right-hand loop stops at `begin`, so a text made up of matching characters
// gives an empty result.
template <typename Pred> QString strip_if(const QString& s, bool left, bool right, Pred&& pred) {
    qsizetype begin = 0, end = s.size(), w = 0;
    if (left)
        while (begin < end && pred(cp_at(s, begin, &w)))
            begin += w;
    if (right)
        while (end > begin && pred(cp_before(s, end, &w)))
            end -= w;
    return s.mid(begin, end - begin);
}

bool in_chars(const QString& chars, char32_t c) {
    bool found = false;
    for_each_cp(chars, [&](qsizetype, char32_t x, qsizetype) {
        found = (x == c);
        return !found;
    });
    return found;
}

} // namespace

qsizetype cp_len(const QString& s) {
    qsizetype n = 0;
    for_each_cp(s, [&](qsizetype, char32_t, qsizetype) {
        ++n;
        return true;
    });
    return n;
}

// With a, U+1F600, b, code point 2 is at index 3; number 3 is past the last one and gives the
// size, 4.
qsizetype cp_to_index(const QString& s, qsizetype cp_index) {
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

// Counts the code points that start before `index`, so an index between the two halves of a pair
// counts that pair as well.
qsizetype index_to_cp(const QString& s, qsizetype index) {
    qsizetype count = 0;
    for_each_cp(s, [&](qsizetype i, char32_t, qsizetype) {
        if (i >= index)
            return false;
        ++count;
        return true;
    });
    return count;
}

bool is_space(char32_t c) {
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

QStringList split(const QString& s) {
    QStringList out;
    // `start` is the index where the current word began, or -1 between words; this keeps runs of
    // whitespace from producing empty entries.
    qsizetype start = -1;
    for_each_cp(s, [&](qsizetype i, char32_t c, qsizetype) {
        if (is_space(c)) {
            if (start >= 0) {
                out.append(s.mid(start, i - start));
                start = -1;
            }
        } else if (start < 0) {
            start = i;
        }
        return true;
    });
    if (start >= 0)
        out.append(s.mid(start));
    return out;
}

// A negative `maxsplit` means no limit. Splitting a,b,c by a comma with a limit of 1 gives a and
// b,c; adjacent separators give empty entries, and an empty text gives one.
QStringList split(const QString& s, const QString& sep, int maxsplit) {
    if (sep.isEmpty())
        throw std::invalid_argument("empty separator");
    QStringList out;
    qsizetype from = 0;
    int splits = 0;
    while (maxsplit < 0 || splits < maxsplit) {
        const qsizetype at = s.indexOf(sep, from);
        if (at < 0)
            break;
        out.append(s.mid(from, at - from));
        from = at + sep.size();
        ++splits;
    }
    out.append(s.mid(from));
    return out;
}

QString strip(const QString& s) {
    return strip_if(s, true, true, is_space);
}
QString lstrip(const QString& s) {
    return strip_if(s, true, false, is_space);
}
QString rstrip(const QString& s) {
    return strip_if(s, false, true, is_space);
}

QString strip(const QString& s, const QString& chars) {
    return strip_if(s, true, true, [&](char32_t c) { return in_chars(chars, c); });
}

bool isdigit(const QString& s) {
    if (s.isEmpty())
        return false;
    bool ok = true;
    for_each_cp(s, [&](qsizetype, char32_t c, qsizetype) {
        ok = QChar::digitValue(c) >= 0;
        return ok;
    });
    return ok;
}

bool isalpha(const QString& s) {
    if (s.isEmpty())
        return false;
    bool ok = true;
    for_each_cp(s, [&](qsizetype, char32_t c, qsizetype) {
        ok = QChar::isLetter(c);
        return ok;
    });
    return ok;
}

// Characters without case are passed over: A1 is accepted, while 12 fails because nothing in it is
// cased.
bool isupper(const QString& s) {
    bool cased = false, ok = true;
    for_each_cp(s, [&](qsizetype, char32_t c, qsizetype) {
        if (QChar::isLower(c) || QChar::isTitleCase(c)) {
            ok = false;
            return false;
        }
        if (QChar::isUpper(c))
            cased = true;
        return true;
    });
    return ok && cased;
}

QString format(const QString& tmpl, const QHash<QString, QString>& values) {
    QString out;
    out.reserve(tmpl.size());
    const qsizetype n = tmpl.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = tmpl.at(i);
        // The closing brace of a placeholder is skipped further down, so one met here is either
        // half of a doubled brace or unmatched.
        if (c == u'}') {
            if (i + 1 < n && tmpl.at(i + 1) == u'}') {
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
        if (i + 1 < n && tmpl.at(i + 1) == u'{') {
            out.append(u'{');
            ++i;
            continue;
        }
        const qsizetype close = tmpl.indexOf(u'}', i + 1);
        if (close < 0)
            throw FormatValueError("Single '{' encountered in format string");
        const QString field = tmpl.mid(i + 1, close - i - 1);
        if (field.contains(u'{'))
            throw FormatValueError("unexpected '{' in field name");
        if (field.contains(u'!') || field.contains(u':'))
            throw FormatValueError("conversions and format specifications are not supported");
        if (field.isEmpty() || field.at(0).isDigit())
            throw FormatIndexError("positional placeholder in a text formatted by name");
        const auto it = values.constFind(field);
        if (it == values.constEnd())
            throw FormatKeyError(field.toStdString());
        out.append(*it);
        // The loop's increment then steps past the closing brace. The inserted value is not
        // scanned again, so braces inside it stay as text.
        i = close;
    }
    return out;
}

bool cp_less(const QString& a, const QString& b) {
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace velarion::pystr
