/*
 * Holds the date functions to Python's behaviour: parsing and writing by format, day arithmetic
 * and the ISO forms. Text that cannot be read and dates out of range come back as nullopt, while a
 * directive that strftime does not support throws.
 */
#include "core/utils/pytime.h"

#include <gtest/gtest.h>

namespace velarion::pytime {
namespace {

TEST(PyTimeStrptime, ReadsTheDirectivesAsPythonDoes) {
    struct Case {
        const char* text;
        const char* format;
        std::optional<Date> date;
    };
    // Two-digit years up to 68 fall in the 2000s and from 69 in the 1900s. With "05/03/2021", %y
    // takes "20" and leaves "21" over, which is refused. A blank in the format matches any run of
    // white space, and month names ignore case, but %B does not take the short "Mar".
    const Case cases[] = {
        {"05/03/2021", "%d/%m/%Y", Date{2021, 3, 5}},
        {"3/5/2021", "%d/%m/%Y", Date{2021, 5, 3}},
        {" 3/5/2021", "%d/%m/%Y", Date{2021, 5, 3}}, // %d takes a blank and one digit
        {"12/25/2021", "%d/%m/%Y", std::nullopt},
        {"12/25/2021", "%m/%d/%Y", Date{2021, 12, 25}},
        {"31/02/2021", "%d/%m/%Y", std::nullopt}, // no such day
        {"29/02/2020", "%d/%m/%Y", Date{2020, 2, 29}},
        {"05/03/21", "%d/%m/%y", Date{2021, 3, 5}},
        {"05/03/68", "%d/%m/%y", Date{2068, 3, 5}},
        {"05/03/69", "%d/%m/%y", Date{1969, 3, 5}},
        {"05/03/2021", "%d/%m/%y", std::nullopt}, // unconverted data remains
        {"2021-03-05", "%Y-%m-%d", Date{2021, 3, 5}},
        {"21-03-05", "%Y-%m-%d", std::nullopt},
        {"March 5, 2021", "%B %d, %Y", Date{2021, 3, 5}},
        {"march   5,\t2021", "%B %d, %Y", Date{2021, 3, 5}},
        {"MAY 5, 2021", "%B %d, %Y", Date{2021, 5, 5}},
        {"Mar 5, 2021", "%B %d, %Y", std::nullopt},
        {"5 March 2021", "%d %B %Y", Date{2021, 3, 5}},
        {"5 marzo 2021", "%d %B %Y", std::nullopt},
        {"0000-01-01", "%Y-%m-%d", std::nullopt},           // there is no year 0
        {"1\u0662/03/2021", "%d/%m/%Y", Date{2021, 3, 12}}, // \d takes any decimal digit
        {"\u0661\u0662/03/2021", "%d/%m/%Y", std::nullopt}, // the first digit of %d must be ASCII
        {"05/03/2021 ", "%d/%m/%Y", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strptime_date(QString::fromUtf8(c.text), QString::fromUtf8(c.format)), c.date) << c.text;
}

TEST(PyTimeStrftime, WritesPaddedFields) {
    EXPECT_EQ(strftime(Date{2021, 3, 5}, "%d/%m/%Y"), "05/03/2021");
    EXPECT_EQ(strftime(Date{2021, 3, 5}, "%d/%m/%y"), "05/03/21");
    EXPECT_EQ(strftime(Date{2021, 3, 8}, "%B %d, %Y"), "March 08, 2021");
    // The year is padded to four digits, so year 12 becomes "0012".
    EXPECT_EQ(strftime(Date{12, 11, 1}, "%Y-%m-%d %b %%"), "0012-11-01 Nov %");
    EXPECT_THROW(strftime(Date{2021, 3, 5}, "%H"), std::invalid_argument);
}

TEST(PyTimeAddDays, StaysInsideYearsOneTo9999) {
    // The parentheses around the expected date keep the macro from splitting its braces at the
    // commas.
    EXPECT_EQ(add_days(Date{2021, 2, 28}, 7), (Date{2021, 3, 7}));
    EXPECT_EQ(add_days(Date{2021, 12, 25}, 7), (Date{2022, 1, 1}));
    // 5 March is day 64 of 2021; 64 - 90 = -26, counted back from 31 December 2020, gives 5
    // December.
    EXPECT_EQ(add_days(Date{2021, 3, 5}, -90), (Date{2020, 12, 5}));
    EXPECT_EQ(add_days(Date{1, 1, 3}, -2), (Date{1, 1, 1}));
    // Two days back from 3 January of year 1 is the first date there is, so a third has no result.
    EXPECT_EQ(add_days(Date{1, 1, 3}, -3), std::nullopt);
    EXPECT_EQ(add_days(Date{9999, 12, 31}, 1), std::nullopt);
}

TEST(PyTimeIsoformat, OmitsZeroMicrosecondsAndReadsItsOwnForms) {
    const DateTime whole{Date{2024, 5, 1}, 10, 15, 30, 0};
    // 1500 microseconds are written with all six digits, ".001500"; without the leading zeros the
    // fraction would read as 0.15 seconds.
    const DateTime fine{Date{2024, 5, 1}, 10, 15, 30, 1500};
    EXPECT_EQ(isoformat(whole), "2024-05-01T10:15:30");
    EXPECT_EQ(isoformat(fine), "2024-05-01T10:15:30.001500");
    EXPECT_EQ(fromisoformat(isoformat(whole)), whole);
    EXPECT_EQ(fromisoformat(isoformat(fine)), fine);
    EXPECT_EQ(fromisoformat("2024-05-01"), (DateTime{Date{2024, 5, 1}, 0, 0, 0, 0}));
    EXPECT_EQ(fromisoformat("2024-05-01 10:15"), (DateTime{Date{2024, 5, 1}, 10, 15, 0, 0}));
    // A shorter fraction is filled up on the right: ".123" means 123000 microseconds.
    EXPECT_EQ(fromisoformat("2024-05-01T10:15:30.123"), (DateTime{Date{2024, 5, 1}, 10, 15, 30, 123000}));
    // Month 13 and hour 25 are out of range, and a time zone offset is refused rather than
    // dropped.
    for (const char* bad :
         {"", "ieri", "2024-13-01T00:00:00", "2024-05-01T25:00:00", "2024-05-01T10:15:30+01:00"})
        EXPECT_EQ(fromisoformat(bad), std::nullopt) << bad;
}

} // namespace
} // namespace velarion::pytime
