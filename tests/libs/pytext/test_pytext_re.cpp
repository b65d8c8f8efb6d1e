// Python `re` patterns keep their Python meaning when run with QRegularExpression. The expected values are
// what Python 3's re module gives (offsets converted to UTF-16 indices).

#include "pytext/re.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace {

using pytext::re::Pattern;
using pytext::re::Span;
using velarion::testing::case_name;

// Compiles patterns written in Python syntax and compares the matches, as half-open spans of
// UTF-16 units, with those Python gives. Each row holds a pattern, a subject and the expected
// span, or nullopt where nothing may match. A pattern is compiled for one use, Search or Match,
// and then called that way. Later tests cover the upper bound on match length and a separate
// search for patterns anchored at the end, which must agree with the plain one.
struct SearchCase {
    const char16_t* pattern;
    const char16_t* subject;
    std::optional<Span> expected;
};

class PythonSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PythonSearch, FindsWhatPythonFinds) {
    const SearchCase& c = GetParam();
    const Pattern p = Pattern::compile(QString::fromUtf16(c.pattern), Pattern::Use::Search);
    const auto got = p.search(QString::fromUtf16(c.subject));
    // This has to come first: once both sides agree on whether there is a match, c.expected can be
    // dereferenced inside the if.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << QString::fromUtf16(c.pattern).toStdString();
    if (got) {
        EXPECT_EQ(got->start, c.expected->start);
        EXPECT_EQ(got->end, c.expected->end);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Semantics, PythonSearch,
    ::testing::Values(SearchCase{uR"(\s)",
                                 u"a\x1c"
                                 u"b",
                                 Span{1, 2}}, // str.isspace() whitespace, not PCRE2's
                      SearchCase{uR"(\S+)",
                                 u"\x85"
                                 u"ab",
                                 Span{1, 3}}, // U+0085 is whitespace for Python
                      SearchCase{uR"([\s]+)",
                                 u"a\u2003\x1f"
                                 u"b",
                                 Span{1, 3}},                       // \s inside a class
                      SearchCase{uR"(a{,2}b)", u"aab", Span{0, 3}}, // "{,n}" is a quantifier
                      SearchCase{uR"(a{,})", u"aa", Span{0, 2}}, SearchCase{uR"(x{2,})", u"xxx", Span{0, 3}},
                      SearchCase{uR"(a\Z)", u"a\n", std::nullopt}, // \Z is the very end
                      SearchCase{uR"(a$)", u"a\n", Span{0, 1}},    // $ before a final newline
                      SearchCase{uR"([[])", u"x[", Span{1, 2}},    // '[' inside a class is literal
                      SearchCase{uR"(\u00e8)", u"caff\u00e8", Span{4, 5}},
                      SearchCase{uR"(\U0001F642)", u"ok\U0001F642", Span{2, 4}}, // offsets in UTF-16 units
                      SearchCase{uR"(\x41)", u"zA", Span{1, 2}},
                      SearchCase{uR"(a.b)", u"a\rb", Span{0, 3}}, // only "\n" is a newline
                      SearchCase{uR"(a.b)", u"a\nb", std::nullopt},
                      SearchCase{uR"(\d)", u"x\u0663", Span{1, 2}},   // Unicode decimal digits
                      SearchCase{uR"(\d)", u"x\u00b2", std::nullopt}, // superscripts are not decimal
                      SearchCase{uR"(\w+)", u"-\u00e91_-", Span{1, 4}},
                      SearchCase{uR"((?u)^\w)", u"\u00e9", Span{0, 1}}, // the u flag PCRE2 does not know
                      SearchCase{uR"((?iu)^new-york$)", u"NEW-YORK", Span{0, 8}}),
    [](const auto& info) {
        return case_name(info.index, {info.param.pattern, info.param.subject});
    });

TEST(PythonFinditer, EmptyMatchesFollowPython) {
    const Pattern star = Pattern::compile(QStringLiteral("x*"), Pattern::Use::Search);
    // At 0 the "a" allows only an empty match, then "x" is taken from 1 to 2. An empty match is
    // also reported at 2, right where the previous one ended, and a last one at the end of the
    // text.
    EXPECT_EQ(star.finditer(u"axb"), (std::vector<Span>{{0, 0}, {1, 2}, {2, 2}, {3, 3}}));
    // The first alternative consumes nothing: it matches between "b" and "C" as the empty span at
    // 2. The scan must still move on from there to find the "-" at 4.
    const Pattern look = Pattern::compile(QStringLiteral("(?<=[a-z])(?=[A-Z])|-"), Pattern::Use::Search);
    EXPECT_EQ(look.finditer(u"abCd-e"), (std::vector<Span>{{2, 2}, {4, 5}}));
}

// Only the start is fixed: "abc" matches despite the trailing "c", while "cab" fails although it
// contains "ab".
TEST(PythonMatch, AnchorsAtTheStartOnly) {
    const Pattern p = Pattern::compile(QStringLiteral("ab"), Pattern::Use::Match);
    EXPECT_TRUE(p.match(u"abc"));
    EXPECT_FALSE(p.match(u"cab"));
}

TEST(PythonMatch, AHugeAlternationIsSplitAndStillMatchesEveryAlternative) {
    // Far beyond what PCRE2 compiles as one expression.
    QStringList words;
    for (int i = 0; i < 6000; ++i)
        words.append(QStringLiteral("(?:^w%1[a-z\\u00e0-\\u00ff]+$)").arg(i));
    // The flags stand once, before the first alternative, so splitting the pattern has to carry
    // them into each piece.
    const Pattern p = Pattern::compile(QStringLiteral("(?iu)") + words.join(u'|'), Pattern::Use::Match);
    EXPECT_TRUE(p.match(u"w0abc"));
    EXPECT_TRUE(p.match(u"W5999\u00e8")); // the flags reach the last part
    // The numbers stop at 5999, and w600 does not match either, because a letter must follow the
    // number and here a "0" does. "w12" fails for want of any letter.
    EXPECT_FALSE(p.match(u"w6000abc"));
    EXPECT_FALSE(p.match(u"w12"));
}

// An empty units value means that the pattern has no known upper limit.
struct WidthCase {
    const char16_t* pattern;
    std::optional<qsizetype> units;
};

TEST(PythonPattern, MaxMatchUnitsCountsEveryCharacterAsAPossiblePair) {
    // The result is a bound, not an exact length: "abc" gives 3 × 2 = 6. Alternatives count by the
    // longest, so "a|bcd$" also gives 6, and anchors and lookarounds add nothing. In "a{" the
    // brace is a literal, giving 4, and in "[]a]" the first "]" belongs to the class, giving 2.
    // Open-ended repeats and backreferences have no bound.
    const WidthCase cases[] = {
        {u"abc", 6},
        {u"a|bcd$", 6},
        {uR"(\.\.+)", std::nullopt},
        {uR"((?<=[0-9])(?:km|m²)$)", 4},
        {u"x{2,5}", 10},
        {u"x{3}", 6},
        {u"x{2,}", std::nullopt},
        {u"x{,2}", 4},
        {u"a{", 4},
        {u"[a-z]?b", 4},
        {u"[]a]", 2},
        {u"(?:ab)*", std::nullopt},
        {uR"((a)\1)", std::nullopt},
        {uR"(\u00e9\U0001F600)", 4},
        {u"(?=abcdef)d", 2},
        {u"(?<!x)y\\b", 2},
        {u"\\s\\S\\d", 6},
        {u"", 0},
    };
    for (const WidthCase& c : cases)
        EXPECT_EQ(pytext::re::max_match_units(QString::fromUtf16(c.pattern)), c.units)
            << QString::fromUtf16(c.pattern).toStdString();
}

TEST(EndAnchoredSearch, FindsWhatSearchFinds) {
    using pytext::re::EndAnchoredSearch;
    const char16_t* patterns[] = {
        u"\\)$|\\($|\\.\\.+$|(?<=[0-9])km$|(?<=[a-z]{3})\\.$|'s$",
        uR"((?<=\d\d\d\d)x$|y$)",
        u"ab+c$|c$",
        u"(?:x|yy)$",
    };
    const QString alphabet = QStringLiteral("().,'skm9az\nxyb c");
    // The fixed seed makes each run test the same subjects. It is not reset between patterns, so
    // inserting one changes the subjects of those after it.
    quint32 seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The unsigned product wraps on purpose. The upper bits are used because the low bits of
        // such a generator repeat after short cycles.
        return (seed >> 16) & 0x7fff;
    };
    for (const char16_t* source : patterns) {
        const QString python = QString::fromUtf16(source);
        const auto fast = EndAnchoredSearch::compile(python);
        ASSERT_TRUE(fast.has_value()) << python.toStdString();
        const Pattern plain = Pattern::compile(python, Pattern::Use::Search);
        for (int round = 0; round < 3000; ++round) {
            QString subject;
            const int len = int(next() % 60);
            // The alphabet holds the characters the patterns look for, and a newline, so "$"
            // before a final newline gets tested too. A length of 0 gives an empty subject.
            for (int k = 0; k < len; ++k)
                subject += alphabet[int(next() % alphabet.size())];
            // Both must report the leftmost match, not just one that reaches the end: for
            // "ab+c$|c$" on "abbc" that is 0 to 4, although "c$" alone fits at 3.
            EXPECT_EQ(fast->search(subject), plain.search(subject))
                << python.toStdString() << " on \"" << subject.toStdString() << '"';
        }
    }
    // An alternative that may end before the end is outside the shape.
    EXPECT_FALSE(EndAnchoredSearch::compile(QStringLiteral("a$|b")).has_value());
    // Both alternatives end in "$" here, so it is the flag group in the middle that rules the
    // pattern out. The answer is an empty optional, not an exception.
    EXPECT_FALSE(EndAnchoredSearch::compile(QStringLiteral("a$|(?i)b$")).has_value());
}

TEST(PythonPattern, InvalidPatternsAreErrors) {
    for (const char16_t* bad : {u"(", u"[a-", uR"(\u12)", uR"(\N{BULLET})", u"a)"})
        EXPECT_THROW(Pattern::compile(QString::fromUtf16(bad), Pattern::Use::Search),
                     pytext::re::PatternError)
            << QString::fromUtf16(bad).toStdString();
}

} // namespace
