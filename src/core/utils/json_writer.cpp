/*
 * Turns a Value tree into JSON text. dumps fills in the default separators, then a Writer walks
 * the tree depth first and appends to one output string, so the pieces come out in document order.
 * Strings and object keys both pass through write_string, finite doubles through float_repr. A NaN
 * or infinity ends the walk with an exception, and the text gathered so far is lost with the
 * Writer.
 */
#include "core/utils/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace velarion::json {

namespace {

void write_string(QString& out, const QString& s, bool ensure_ascii) {
    out.append(u'"');
    for (const QChar ch : s) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"':
            out.append(QLatin1String("\\\""));
            break;
        case u'\\':
            out.append(QLatin1String("\\\\"));
            break;
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        case u'\b':
            out.append(QLatin1String("\\b"));
            break;
        case u'\f':
            out.append(QLatin1String("\\f"));
            break;
        default:
            // Control characters are escaped in either mode, since JSON strings may not hold them
            // raw. With ensure_ascii the range starts at 0x7F, so DEL is escaped too.
            if (c < 0x20 || (ensure_ascii && c > 0x7E)) {
                // A 16-bit unit needs at most four hex digits, so an escape takes six characters
                // and the terminating null.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out.append(QLatin1String(buf));
            } else {
                out.append(ch);
            }
        }
    }
    out.append(u'"');
}

// Holds the options by reference, so it must not outlive them. The separators are copies because
// dumps replaces empty ones.
struct Writer {
    const DumpOptions& opt;
    QString item_sep;
    QString key_sep;
    QString out;

    // Expects an indent of zero or more: indent 2 at level 3 gives six blanks, indent 0 just the
    // line break.
    void newline(int level) {
        out.append(u'\n');
        out.append(QString(opt.indent * level, u' '));
    }

    // `level` is the depth of `v` itself: its items are indented one level deeper, and its closing
    // bracket goes back to `level`.
    void write(const Value& v, int level) {
        const auto& st = v.storage();
        if (std::holds_alternative<std::nullptr_t>(st)) {
            out.append(QLatin1String("null"));
        } else if (const bool* b = std::get_if<bool>(&st)) {
            out.append(*b ? QLatin1String("true") : QLatin1String("false"));
        } else if (const auto* i = std::get_if<std::int64_t>(&st)) {
            out.append(QString::number(*i));
        } else if (const double* d = std::get_if<double>(&st)) {
            // Tested before float_repr, which would return the words NaN or Infinity, and JSON has
            // no such literals.
            if (!std::isfinite(*d))
                throw std::invalid_argument("Out of range float values are not JSON compliant");
            out.append(float_repr(*d));
        } else if (const QString* s = std::get_if<QString>(&st)) {
            write_string(out, *s, opt.ensure_ascii);
        } else if (const auto* a = std::get_if<std::shared_ptr<Array>>(&st)) {
            const Array& arr = **a;
            // Returning here keeps an empty array as [] in indented output too, with no line break
            // between the brackets.
            if (arr.empty()) {
                out.append(QLatin1String("[]"));
                return;
            }
            out.append(u'[');
            for (size_t k = 0; k < arr.size(); ++k) {
                if (k)
                    out.append(item_sep);
                if (opt.indent >= 0)
                    newline(level + 1);
                write(arr[k], level + 1);
            }
            if (opt.indent >= 0)
                newline(level);
            out.append(u']');
        } else if (const auto* o = std::get_if<std::shared_ptr<Object>>(&st)) {
            const Object& obj = **o;
            if (obj.empty()) {
                out.append(QLatin1String("{}"));
                return;
            }
            out.append(u'{');
            for (size_t k = 0; k < obj.size(); ++k) {
                if (k)
                    out.append(item_sep);
                if (opt.indent >= 0)
                    newline(level + 1);
                write_string(out, obj[k].first, opt.ensure_ascii);
                out.append(key_sep);
                write(obj[k].second, level + 1);
            }
            if (opt.indent >= 0)
                newline(level);
            out.append(u'}');
        }
    }
};

} // namespace

// Takes the digits and the decimal exponent apart, then places the point itself. 1234.5 gives the
// digits 12345 and exponent 3, hence four digits before the point.
QString float_repr(double d) {
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Shortest round-trip digits in scientific form, then laid out as Python's repr does.
    char buf[64];
    // Without a precision argument to_chars yields the fewest digits that read back as the same
    // double.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    // stoi accepts the sign and leading zeros, so the tail "+03" gives 3.
    const int exp = std::stoi(sci.substr(epos + 1));
    bool negative = false;
    // The sign must go before the digits are counted, or it would shift the point. Negative zero
    // keeps it and ends as "-0.0".
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits.push_back(c);
    // Laid out in a QString: GCC 12 sees overlapping copies in the inlined std::string concatenations at -O3
    // (-Wrestrict) where there are none.
    const QLatin1String all(digits.data(), static_cast<qsizetype>(digits.size()));
    QString text;
    if (negative)
        text += u'-';
    // Fixed notation covers exponents -4 to 15: 0.0001 stays as it is while 0.00001 becomes
    // "1e-05", and 1e16 becomes "1e+16".
    if (exp < -4 || exp >= 16) {
        text += all.left(1);
        if (all.size() > 1)
            text += u'.' + all.mid(1);
        char ebuf[16];
        // At least two exponent digits, more when needed: "e-07", "e+100".
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        text += QLatin1String(ebuf);
    } else if (exp < 0) {
        // 0.00123 has exponent -3 and digits 123, so two zeros go between the point and the
        // digits.
        text += QLatin1String("0.") + QString(-exp - 1, u'0') + all;
    } else {
        // Digits that end before the point are padded with zeros: 1200 has digits 12 and int_len
        // 4, giving "1200.0". The ".0" keeps the text recognisable as a float.
        const qsizetype int_len = exp + 1;
        if (all.size() <= int_len)
            text += all + QString(int_len - all.size(), u'0') + QLatin1String(".0");
        else
            text += all.left(int_len) + u'.' + all.mid(int_len);
    }
    return text;
}

QString dumps(const Value& value, const DumpOptions& options) {
    Writer w{options, options.item_separator, options.key_separator, {}};
    // An empty separator counts as not given, so a caller cannot ask for none at all. The indented
    // default has no blank because a line break follows the comma.
    if (w.item_sep.isEmpty())
        w.item_sep = options.indent >= 0 ? QStringLiteral(",") : QStringLiteral(", ");
    if (w.key_sep.isEmpty())
        w.key_sep = QStringLiteral(": ");
    w.write(value, 0);
    return w.out;
}

} // namespace velarion::json
