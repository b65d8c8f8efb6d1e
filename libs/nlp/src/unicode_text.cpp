/*
 * Computes the punctuation test and the word shape of a text by code point rather than by UTF-16
 * unit. Both functions hand a callback to one shared walker, which joins surrogate pairs and lets
 * the callback end the walk early.
 */
#include "unicode_text.h"

#include <QChar>

namespace nlp::text {

namespace {

// Calls f(code point) for each code point; stops when f returns false. Returns false when stopped.
template <typename F> bool for_each_cp(QStringView s, F&& f) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = s[i].unicode();
        // An unpaired surrogate fails this test and is passed on as it stands, so malformed text
        // still gets through the walk.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(char16_t(c), s[i + 1].unicode());
            ++i;
        }
        if (!f(c))
            return false;
    }
    return true;
}

} // namespace

bool is_punct(QStringView s) {
    return for_each_cp(s, [](char32_t c) { return QChar::isPunct(c); });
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
        // seq counts repeats after the first of a run, so values 0 to 3 are written: "Running"
        // gives "Xxxxx". Without have_last, a leading U+0000 would count as a repeat.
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
