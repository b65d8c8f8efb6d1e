/*
 * Checks the pytext string helpers against the behaviour of Python's str, on text that Qt stores
 * as UTF-16 while Python counts code points. The tests are independent and share no state: each
 * passes literals, often from a local table walked by a loop, and compares the results.
 * Expectations therefore differ wherever a character needs two UTF-16 units, belongs to Unicode's
 * wider whitespace or digit sets, or has no case. Malformed input is checked through the type of
 * exception it raises.
 */
#include "pytext/text.h"

#include <gtest/gtest.h>

using namespace pytext;

TEST(PyStr, CodePointLengthCountsSurrogatePairsOnce) {
    EXPECT_EQ(cp_len(QString()), 0);
    EXPECT_EQ(cp_len(QStringLiteral("abc")), 3);
    EXPECT_EQ(cp_len(QString::fromUtf8("caf\u00e9")), 4);
    const QString emoji = QString::fromUtf8("a\U0001F600b");
    // U+1F600 takes a surrogate pair, so the text holds 1 + 2 + 1 = 4 units but only 3 code
    // points.
    EXPECT_EQ(emoji.size(), 4);
    EXPECT_EQ(cp_len(emoji), 3);
    // Code point 2 is the "b": one unit for "a" and two for the pair come before it, hence index
    // 3.
    EXPECT_EQ(cp_to_index(emoji, 2), 3);
    EXPECT_EQ(cp_to_index(emoji, 3), 4);
    // A position past the end is clamped to the size in units instead of running over.
    EXPECT_EQ(cp_to_index(emoji, 10), 4);
    EXPECT_EQ(index_to_cp(emoji, 3), 2);
    EXPECT_EQ(index_to_cp(emoji, 4), 3);
}

TEST(PyStr, WhitespaceSplitAndStripFollowPythonsTable) {
    struct Case {
        const char* in;
        QStringList split;
        const char* strip;
    };
    const Case cases[] = {
        {"", {}, ""},
        {"   ", {}, ""},
        {" a  b ", {"a", "b"}, "a  b"},
        {"a\tb\nc\rd\ve\ff", {"a", "b", "c", "d", "e", "f"}, "a\tb\nc\rd\ve\ff"},
        {"\u00a0x\u2003y\u3000", {"x", "y"}, "x\u2003y"},
        {"\x1cx\x1f", {"x"}, "x"},
        {"x\u200by", {"x\u200by"}, "x\u200by"}, // zero-width space is not whitespace
        {"\u0085x\u2028", {"x"}, "x"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf8(c.in);
        // Without a separator a run of whitespace makes one cut and the ends give no empty pieces,
        // while strip() leaves the inner run alone: " a  b " splits into "a" and "b" but strips to
        // "a  b".
        EXPECT_EQ(split(in), c.split) << c.in;
        EXPECT_EQ(strip(in), QString::fromUtf8(c.strip)) << c.in;
    }
    EXPECT_EQ(lstrip(QStringLiteral("  a ")), QStringLiteral("a "));
    EXPECT_EQ(rstrip(QStringLiteral("  a ")), QStringLiteral("  a"));
    // The second argument is a set of characters, not a prefix or suffix: "xx" goes on the left
    // and "xyx" on the right.
    EXPECT_EQ(strip(QStringLiteral("xxhixyx"), QStringLiteral("xy")), QStringLiteral("hi"));
}

TEST(PyStr, SplitWithSeparatorKeepsEmptyPieces) {
    // Every separator cuts, so three commas give four pieces, the last one empty.
    EXPECT_EQ(split(QStringLiteral("a,,b,"), QStringLiteral(",")), (QStringList{"a", "", "b", ""}));
    // The limit counts cuts, not pieces: one cut leaves "b,c" whole.
    EXPECT_EQ(split(QStringLiteral("a,b,c"), QStringLiteral(","), 1), (QStringList{"a", "b,c"}));
    // Empty text gives one empty piece here, but no piece at all in the whitespace form.
    EXPECT_EQ(split(QString(), QStringLiteral(",")), (QStringList{""}));
    EXPECT_THROW(split(QStringLiteral("a"), QString()), std::invalid_argument);
}

TEST(PyStr, CharacterClasses) {
    struct Case {
        const char* in;
        bool digit, alpha, upper;
    };
    // is_upper() needs at least one upper-case letter and no lower-case or title-case one.
    // Characters without case neither help nor hurt, so "ABC1" passes and "123-" does not. Empty
    // text fails all three checks.
    const Case cases[] = {
        {"", false, false, false},
        {"123", true, false, false},
        {"\u00b2\u00b3", true, false, false}, // superscripts are digits
        {"\u0663\u0664", true, false, false}, // Arabic-Indic digits
        {"12a", false, false, false},
        {"abc", false, true, false},
        {"ABC", false, true, true},
        {"ABC1", false, false, true}, // digits are not cased
        {"A-B", false, false, true},
        {"\u00c0\u00c9", false, true, true},
        {"Abc", false, true, false},
        {"\u01c5", false, true, false}, // title-case letter
        {"123-", false, false, false},
        {"\u4e2d\u6587", false, true, false}, // letters without case
        {"\u02b0", false, true, false},       // modifier letter
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf8(c.in);
        EXPECT_EQ(is_digit(in), c.digit) << c.in;
        EXPECT_EQ(is_alpha(in), c.alpha) << c.in;
        EXPECT_EQ(is_upper(in), c.upper) << c.in;
    }
}

TEST(PyStr, NamedFormat) {
    const QHash<QString, QString> v{{"name", "Ada"}, {"count", "3"}};
    EXPECT_EQ(format(QStringLiteral("Hi {name}"), v), QStringLiteral("Hi Ada"));
    EXPECT_EQ(format(QStringLiteral("{name}{name} {count}"), v), QStringLiteral("AdaAda 3"));
    EXPECT_EQ(format(QStringLiteral("{{literal}} {name}"), v), QStringLiteral("{literal} Ada"));
    EXPECT_EQ(format(QStringLiteral("no placeholders"), v), QStringLiteral("no placeholders"));
    // The exception type tells the failures apart: an unknown name, a positional field, or a
    // template that cannot be read.
    EXPECT_THROW(format(QStringLiteral("{total}"), v), FormatKeyError);
    EXPECT_THROW(format(QStringLiteral("{}"), v), FormatIndexError);
    EXPECT_THROW(format(QStringLiteral("{0}"), v), FormatIndexError);
    EXPECT_THROW(format(QStringLiteral("a } b"), v), FormatValueError);
    EXPECT_THROW(format(QStringLiteral("a { b"), v), FormatValueError);
    // A format specification is refused even though the name is known.
    EXPECT_THROW(format(QStringLiteral("{name:>5}"), v), FormatValueError);
}

TEST(PyStr, CodePointOrderSortsAsPythonSorted) {
    // (a, b, a < b by code point): upper case before lower case, a prefix first, and a character beyond the
    // basic plane after U+FFFD although its first UTF-16 unit (a surrogate) is smaller.
    const struct {
        QString a;
        QString b;
        bool less;
    } cases[] = {
        {"Zeta", "alpha", true},
        {"alpha", "Zeta", false},
        {"ab", "abc", true},
        {"abc", "ab", false},
        {"same", "same", false},
        {"", "a", true},
        {QString::fromUtf8("\uFFFD"), QString::fromUtf8("\U0001F600"), true},
        {QString::fromUtf8("\U0001F600"), QString::fromUtf8("\uFFFD"), false},
    };
    // Equal texts must give false, because a sort needs a strict order.
    for (const auto& c : cases)
        EXPECT_EQ(cp_less(c.a, c.b), c.less) << c.a.toStdString() << " < " << c.b.toStdString();
    // QString's own order disagrees on the last pair: the reason for the helper.
    EXPECT_TRUE(QString::fromUtf8("\U0001F600") < QString::fromUtf8("\uFFFD"));
}
