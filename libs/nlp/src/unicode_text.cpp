#include "unicode_text.h"

#include <QChar>
#include <QList>

namespace nlp::text {

namespace {

// Calls f(code point) for each code point; stops when f returns false. Returns false when stopped.
template <typename F> bool for_each_cp(QStringView s, F&& f) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(char16_t(c), s[i + 1].unicode());
            ++i;
        }
        if (!f(c))
            return false;
    }
    return true;
}

bool is_cased(char32_t c) {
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

bool is_space(QStringView s) {
    return !s.isEmpty() && for_each_cp(s, [](char32_t c) { return is_space(c); });
}

bool is_alpha(QStringView s) {
    return !s.isEmpty() && for_each_cp(s, [](char32_t c) { return QChar::isLetter(c); });
}

bool is_digit(QStringView s) {
    return !s.isEmpty() && for_each_cp(s, [](char32_t c) { return QChar::digitValue(c) >= 0; });
}

bool is_punct(QStringView s) {
    return for_each_cp(s, [](char32_t c) { return QChar::isPunct(c); });
}

QString lower(QStringView s) {
    QString out = s.toString().toLower();
    // Python lower-cases a capital sigma at the end of a word (preceded by a cased letter, not followed
    // by one, skipping case-ignorable characters) to the final form.
    if (!s.contains(QChar(0x03A3)))
        return out;
    QList<char32_t> cps;
    for_each_cp(s, [&](char32_t c) {
        cps.append(c);
        return true;
    });
    QString result;
    result.reserve(out.size());
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == 0x03A3) {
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
            result.append(QChar(char16_t(before && !after ? 0x03C2 : 0x03C3)));
            continue;
        }
        // One code point as UTF-16 (fromUcs4 would drop a U+FEFF).
        const char16_t units[2] = {QChar::requiresSurrogates(c) ? QChar::highSurrogate(c) : char16_t(c),
                                   QChar::lowSurrogate(c)};
        result.append(QStringView(units, QChar::requiresSurrogates(c) ? 2 : 1).toString().toLower());
    }
    return result;
}

qsizetype cp_len(QStringView s) {
    qsizetype n = 0;
    for_each_cp(s, [&](char32_t) {
        ++n;
        return true;
    });
    return n;
}

QStringView cp_prefix(QStringView s, qsizetype n) {
    qsizetype i = 0;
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
    while (n > 0 && i > 0) {
        if (s[i - 1].isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate())
            --i;
        --i;
        --n;
    }
    return s.sliced(i);
}

QString word_shape(QStringView s) {
    if (cp_len(s) >= 100)
        return QStringLiteral("LONG");
    QString shape;
    shape.reserve(s.size());
    char32_t last = 0;
    bool have_last = false;
    int seq = 0;
    for_each_cp(s, [&](char32_t c) {
        char32_t shape_char;
        if (QChar::isLetter(c))
            shape_char = QChar::isUpper(c) ? U'X' : U'x';
        else if (QChar::digitValue(c) >= 0)
            shape_char = U'd';
        else
            shape_char = c;
        if (have_last && shape_char == last) {
            ++seq;
        } else {
            seq = 0;
            last = shape_char;
            have_last = true;
        }
        if (seq < 4) {
            if (QChar::requiresSurrogates(shape_char)) {
                shape.append(QChar(QChar::highSurrogate(shape_char)));
                shape.append(QChar(QChar::lowSurrogate(shape_char)));
            } else {
                shape.append(QChar(char16_t(shape_char)));
            }
        }
        return true;
    });
    return shape;
}

} // namespace nlp::text
