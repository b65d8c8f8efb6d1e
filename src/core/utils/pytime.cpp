/*
 * Converts dates and times to and from text, with QDate supplying the calendar rules. Parsing by
 * format turns the format into an anchored regular expression plus a list of directives, one for
 * each capture group, then reads the groups in that order and rejects an impossible day at the
 * end. Compiled formats are kept in a cache shared between threads under a mutex. ISO text is read
 * with one fixed pattern instead, and writing needs no pattern at all.
 */
#include "core/utils/pytime.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <stdexcept>

namespace velarion::pytime {

namespace {

// The order matters: a month's number is its position here plus one, both when reading and when
// writing.
const QStringList& month_names() {
    static const QStringList names{"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    return names;
}

const QStringList& month_abbreviations() {
    static const QStringList names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return names;
}

// Month names longest first, so that an alternation never stops at a shorter name that is a prefix.
QString month_alternation(const QStringList& names) {
    // Sorting a copy leaves the calendar order of the original list intact, which month_index
    // relies on.
    QStringList sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return QStringLiteral("(") + sorted.join(QLatin1Char('|')) + QStringLiteral(")");
}

struct CompiledFormat {
    QRegularExpression regex;
    QList<QChar> directives; // the directive of each capture group, in order
};

CompiledFormat compile(const QString& format) {
    CompiledFormat compiled;
    QString pattern = QStringLiteral("^");
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('%')) {
            if (i + 1 >= format.size())
                throw std::invalid_argument("strptime: format ends with a lone %");
            const QChar d = format[++i];
            switch (d.unicode()) {
            case 'd':
                // Two-digit forms come first, so for %d%m the text 111 is read as day 11, month 1.
                // The last choice takes a blank and one digit.
                pattern += QStringLiteral("(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])");
                break;
            case 'm':
                pattern += QStringLiteral("(1[0-2]|0[1-9]|[1-9])");
                break;
            case 'Y':
                pattern += QStringLiteral("(\\d\\d\\d\\d)");
                break;
            case 'y':
                pattern += QStringLiteral("(\\d\\d)");
                break;
            case 'B':
                pattern += month_alternation(month_names());
                break;
            case 'b':
                pattern += month_alternation(month_abbreviations());
                break;
            case '%':
                pattern += QStringLiteral("%");
                // A literal percent sign has no capture group, so it must skip the append below;
                // otherwise later directives would be paired with the wrong groups.
                continue;
            default:
                throw std::invalid_argument(
                    QStringLiteral("strptime: unsupported directive %%1").arg(d).toStdString());
            }
            compiled.directives.append(d);
        } else if (c.isSpace()) {
            // The whole run becomes a single \s+, since several in a row would demand that many
            // white space characters in the text.
            while (i + 1 < format.size() && format[i + 1].isSpace())
                ++i;
            pattern += QStringLiteral("\\s+");
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    pattern += QStringLiteral("$");
    // The Unicode option widens \d and \s beyond ASCII; digits_value reads such digits through
    // digitValue.
    compiled.regex = QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption |
                                                     QRegularExpression::CaseInsensitiveOption);
    return compiled;
}

const CompiledFormat& compiled_format(const QString& format) {
    static QMutex mutex;
    static QHash<QString, CompiledFormat> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.find(format);
    // compile runs before the insertion, so a format that makes it throw is not stored and throws
    // again on the next call.
    if (it == cache.end())
        it = cache.insert(format, compile(format));
    return it.value();
}

int digits_value(QStringView digits) {
    int value = 0;
    for (const QChar c : digits) {
        // The blank comes from the %d form with one digit: a blank and 5 give 5.
        if (c == QLatin1Char(' '))
            continue;
        value = value * 10 + c.digitValue();
    }
    return value;
}

// Returns 1 to 12, or 0 for no match, which is_valid then rejects as a month.
int month_index(const QStringList& names, QStringView text) {
    for (int i = 0; i < names.size(); ++i)
        if (text.compare(names[i], Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

QString two_digits(int v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

// QDate also accepts years before 1 and after 9999, so the range is checked separately.
bool is_valid(const Date& date) {
    return date.year >= 1 && date.year <= 9999 && QDate::isValid(date.year, date.month, date.day);
}

std::optional<Date> strptime_date(const QString& text, const QString& format) {
    const CompiledFormat& compiled = compiled_format(format);
    const QRegularExpressionMatch match = compiled.regex.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Parts the format does not name keep these values. Since 1900 is not a leap year, 29 02 read
    // with %d %m is absent.
    Date date{1900, 1, 1};
    for (int g = 0; g < compiled.directives.size(); ++g) {
        const QStringView captured = match.capturedView(g + 1);
        switch (compiled.directives[g].unicode()) {
        case 'd':
            date.day = digits_value(captured);
            break;
        case 'm':
            date.month = digits_value(captured);
            break;
        case 'Y':
            date.year = digits_value(captured);
            break;
        case 'y': {
            const int y = digits_value(captured);
            date.year = y <= 68 ? 2000 + y : 1900 + y;
            break;
        }
        case 'B':
            date.month = month_index(month_names(), captured);
            break;
        case 'b':
            date.month = month_index(month_abbreviations(), captured);
            break;
        default:
            break;
        }
    }
    if (!is_valid(date))
        return std::nullopt;
    return date;
}

QString strftime(const Date& date, const QString& format) {
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A lone percent sign at the end is copied as it is, whereas compile throws for one.
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const QChar d = format[++i];
        switch (d.unicode()) {
        case 'd':
            out += two_digits(date.day);
            break;
        case 'm':
            out += two_digits(date.month);
            break;
        case 'Y':
            out += QStringLiteral("%1").arg(date.year, 4, 10, QLatin1Char('0'));
            break;
        case 'y':
            out += two_digits(date.year % 100);
            break;
        case 'B':
            // value gives an empty string for a month outside the list instead of reading past it.
            out += month_names().value(date.month - 1);
            break;
        case 'b':
            out += month_abbreviations().value(date.month - 1);
            break;
        case '%':
            out += QLatin1Char('%');
            break;
        default:
            throw std::invalid_argument(
                QStringLiteral("strftime: unsupported directive %%1").arg(d).toStdString());
        }
    }
    return out;
}

std::optional<Date> add_days(const Date& date, std::int64_t days) {
    const QDate start(date.year, date.month, date.day);
    if (!start.isValid())
        return std::nullopt;
    const QDate end = start.addDays(days);
    const Date result{end.year(), end.month(), end.day()};
    // The day after 9999-12-31 is valid for QDate, so is_valid must also look at the result.
    if (!end.isValid() || !is_valid(result))
        return std::nullopt;
    return result;
}

QString isoformat(const DateTime& value) {
    QString out = QStringLiteral("%1-%2-%3T%4:%5:%6")
                      .arg(value.date.year, 4, 10, QLatin1Char('0'))
                      .arg(two_digits(value.date.month), two_digits(value.date.day), two_digits(value.hour),
                           two_digits(value.minute), two_digits(value.second));
    // Padding to six digits keeps the place value: 5000 microseconds are written as .005000.
    if (value.microsecond != 0)
        out += QStringLiteral(".%1").arg(value.microsecond, 6, 10, QLatin1Char('0'));
    return out;
}

std::optional<DateTime> fromisoformat(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2})(?::(\\d{2})(?::(\\d{2})(?:\\.(\\d{3}|\\d{6}))?)?)?)?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    DateTime value;
    value.date = Date{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
    // Groups that took no part in the match are empty and read as 0, so a date alone means
    // midnight.
    value.hour = m.captured(4).toInt();
    value.minute = m.captured(5).toInt();
    value.second = m.captured(6).toInt();
    const QString fraction = m.captured(7);
    // Three digits are milliseconds: .250 becomes 250000, while six digits are already
    // microseconds.
    value.microsecond = fraction.isEmpty()     ? 0
                        : fraction.size() == 3 ? fraction.toInt() * 1000
                                               : fraction.toInt();
    if (!is_valid(value.date) || value.hour > 23 || value.minute > 59 || value.second > 59)
        return std::nullopt;
    return value;
}

DateTime now() {
    // Date and time come from one reading, so midnight cannot fall between them.
    const QDateTime t = QDateTime::currentDateTime();
    const QDate d = t.date();
    const QTime time = t.time();
    // Qt's clock has millisecond resolution; the microseconds carry it.
    return DateTime{Date{d.year(), d.month(), d.day()}, time.hour(), time.minute(), time.second(),
                    time.msec() * 1000};
}

} // namespace velarion::pytime
