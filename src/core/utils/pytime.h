#pragma once
// Dates and times as Python's datetime module reads and writes them: strptime/strftime with the directives
// the program uses, the calendar range of years 1 to 9999, and the isoformat of a naive date-time.

#include <QString>

#include <cstdint>
#include <optional>

namespace velarion::pytime {

struct Date {
    int year = 1;
    int month = 1;
    int day = 1;
    bool operator==(const Date&) const = default;
};

struct DateTime {
    Date date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    bool operator==(const DateTime&) const = default;
};

// True for a day of the proleptic Gregorian calendar with a year from 1 to 9999.
bool is_valid(const Date& date);

// datetime.strptime(text, format).date() for the directives %d, %m, %Y, %y, %B (full English month name),
// %b (abbreviated) and %%: the whole text must match; %d and %m take one or two digits (%d also a blank and
// one digit), %Y four, %y two (00-68 are 2000-2068, 69-99 are 1969-1999); month names ignore letter case; a
// run of white space in the format matches a run of white space in the text. Any Unicode decimal digit counts
// as a digit. Absent when the text does not match or names no valid day. Throws std::invalid_argument for a
// directive outside that list.
std::optional<Date> strptime_date(const QString& text, const QString& format);

// date.strftime(format) for the same directives: %d and %m two digits, %Y four, %y two, %B and %b in English
// with a capital initial. Throws std::invalid_argument for another directive.
QString strftime(const Date& date, const QString& format);

// The day `days` after `date` (before it when negative); absent when that day is outside years 1 to 9999,
// where Python raises OverflowError.
std::optional<Date> add_days(const Date& date, std::int64_t days);

// datetime.isoformat() of a naive date-time: "YYYY-MM-DDTHH:MM:SS", followed by "." and six digits only
// when the microseconds are not zero.
QString isoformat(const DateTime& value);

// datetime.fromisoformat for naive values: "YYYY-MM-DD", optionally followed by "T" or a blank and
// "HH", "HH:MM", "HH:MM:SS", "HH:MM:SS.fff" or "HH:MM:SS.ffffff". Absent for any other text (time zones
// included, since the value has none) or an impossible date or time.
std::optional<DateTime> fromisoformat(const QString& text);

// datetime.now(): the local wall-clock time with microseconds.
DateTime now();

} // namespace velarion::pytime
