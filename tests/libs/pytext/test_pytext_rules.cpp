// The rules whose copies lived in several places: `\w`, the line boundaries of splitlines(), the suffix of a
// file name, str.lower()'s final sigma, and the translation options of re patterns. Expected values are
// what Python 3 gives.

#include "pytext/re.h"
#include "pytext/text.h"

#include <gtest/gtest.h>

namespace {

TEST(PyRules, WordCharactersAreThoseOfBackslashW) {
    struct Case {
        char32_t c;
        bool word;
    };
    const Case cases[] = {
        {U'a', true},          {U'Z', true},       {U'_', true},
        {U'5', true},          {U'\u0663', true},                      // Arabic-Indic digit (Nd)
        {U'\u00b2', true},                                             // superscript two (No)
        {U'\u2160', true},                                             // Roman numeral one (Nl)
        {U'\u02b0', true},                                             // modifier letter (Lm)
        {U'\U0001D400', true},                                         // mathematical bold A, outside the BMP
        {U'-', false},         {U' ', false},      {U'\u0301', false}, // combining acute (Mn)
        {U'\u200d', false},    {U'\u00a0', false}, {U'.', false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pytext::is_word_char(c.c), c.word) << std::hex << uint32_t(c.c);
}

TEST(PyRules, OneCodePointAgreesWithTheTextForm) {
    // Every decimal digit of every script is a digit; a code point and the one-code-point text agree.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (QChar::category(c) == QChar::Number_DecimalDigit) {
            ASSERT_TRUE(pytext::is_digit(c)) << std::hex << uint32_t(c);
        }
        const QString one = QString::fromUcs4(&c, 1);
        ASSERT_EQ(pytext::is_digit(c), pytext::is_digit(one)) << std::hex << uint32_t(c);
        ASSERT_EQ(pytext::is_alpha(c), pytext::is_alpha(one)) << std::hex << uint32_t(c);
    }
    EXPECT_TRUE(pytext::is_digit(U'\u00b9'));
    EXPECT_FALSE(pytext::is_digit(U'\u00bd')); // a fraction is numeric, not a digit
    EXPECT_TRUE(pytext::is_alpha(U'\u02b0'));
    EXPECT_FALSE(pytext::is_alpha(U'\u0301'));
}

TEST(PyRules, SplitlinesCutsAtPythonsLineBoundaries) {
    struct Case {
        const char16_t* in;
        QStringList lines;
    };
    const Case cases[] = {
        {u"", {}},
        {u"a", {"a"}},
        {u"a\n", {"a"}},
        {u"\n", {""}},
        {u"a\n\nb", {"a", "", "b"}},
        {u"a\r\nb\rc", {"a", "b", "c"}},
        {u"\r\n\r\n", {"", ""}},
        {u"a\u000bb\u000cc", {"a", "b", "c"}},
        // U+001C..U+001E separate lines; U+001F does not.
        {u"a\u001cb\u001dc\u001ed\u001fe", {"a", "b", "c", QString::fromUtf16(u"d\u001fe")}},
        {u"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
        {u"a\r\r\nb", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(pytext::splitlines(in), c.lines) << in.toStdString();
    }
    EXPECT_FALSE(pytext::is_line_boundary(U'\u001f'));
    EXPECT_FALSE(pytext::is_line_boundary(U' '));
    EXPECT_TRUE(pytext::is_line_boundary(U'\u001e'));
}

TEST(PyRules, FileSuffixIsPathlibsSuffix) {
    struct Case {
        const char* name;
        const char* suffix;
    };
    const Case cases[] = {
        {"report.pdf", ".pdf"},
        {"archive.tar.gz", ".gz"},
        {"A.DOCX", ".DOCX"},
        {".bashrc", ""},
        {"name.", ""},
        {"noext", ""},
        {"", ""},
        {"..", ""},
        {"a.b.", ""},
        {".a.b", ".b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pytext::file_suffix(QString::fromUtf8(c.name)), QString::fromUtf8(c.suffix)) << c.name;
}

TEST(PyRules, LowerUsesTheFinalSigmaAtTheEndOfAWord) {
    EXPECT_EQ(pytext::lower(u"\u039f\u0394\u039f\u03a3"), QString::fromUtf16(u"\u03bf\u03b4\u03bf\u03c2"));
    EXPECT_EQ(pytext::lower(u"\u03a3"), QString::fromUtf16(u"\u03c3"));
    EXPECT_EQ(pytext::lower(u"\u03a3\u0391"), QString::fromUtf16(u"\u03c3\u03b1"));
    EXPECT_EQ(pytext::lower(u"\u039f\u03a3 \u039f"), QString::fromUtf16(u"\u03bf\u03c2 \u03bf"));
    EXPECT_EQ(pytext::lower(u"ABC"), QStringLiteral("abc"));
}

TEST(PyRules, TranslationStartsWithTheLineFeedNewlineUnlessAskedNot) {
    EXPECT_EQ(pytext::re::translate(QStringLiteral("a.b")), QStringLiteral("(*LF)a.b"));
    EXPECT_EQ(pytext::re::translate(QStringLiteral("a.b"), {.lf_newline = false}), QStringLiteral("a.b"));
}

// re.fullmatch(pattern, text, flags) in Python, with re.IGNORECASE when `ignore_case` is set.
struct MatchCase {
    const char16_t* pattern;
    bool ignore_case;
    const char16_t* text;
    bool matches;
};

const MatchCase kMatchCases[] = {
    // Escapes written as \u and \x still make a range that holds I.
    {u"[\\u0041-\\u004a]", true, u"\u0131", true},
    {u"[\\x41-\\x4a]", true, u"\u0130", true},
    {u"[\\u0041-\\u0048]", true, u"\u0131", false},
    {u"[a\\-z]", true, u"\u0131", false}, // an escaped '-' makes no range
    // Inline flags and group names hold no literals, with case ignored or not.
    {u"(?si)a.b", true, u"A\nB", true},
    {u"(?si)a.b", false, u"A\nB", true},
    {u"(?P<id>a)(?P=id)", true, u"aA", true},
    {u"(?P<id>i)x", true, u"\u0130X", true},
    {u"(?#a [ comment)b", false, u"b", true},
    // Python's quantifiers and classes where PCRE2 reads them otherwise.
    {u"x{,2}y", true, u"XXY", true},
    {u"x{,2}y", false, u"x{,2}y", false},
    {u"[[a]+", true, u"[A[", true},
    {u"a\\sb", true, u"A\u001fB", true},
    {u"\\d+\\Z", false, u"12", true},
};

TEST(PyRules, TranslationCarriesEveryFeatureWithCaseIgnored) {
    for (const MatchCase& c : kMatchCases) {
        QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
        if (c.ignore_case)
            options |= QRegularExpression::CaseInsensitiveOption;
        const QString python = QString::fromUtf16(c.pattern);
        const QString pcre =
            pytext::re::translate(python, {.ignore_case = c.ignore_case, .lf_newline = false});
        const QRegularExpression re(QRegularExpression::anchoredPattern(pcre), options);
        ASSERT_TRUE(re.isValid()) << pcre.toStdString() << ": " << re.errorString().toStdString();
        EXPECT_EQ(re.match(QString::fromUtf16(c.text)).hasMatch(), c.matches)
            << python.toStdString() << " on '" << QString::fromUtf16(c.text).toStdString() << "'";
    }
}

TEST(PyRules, TranslationRejectsWhatPythonRejects) {
    for (const char16_t* bad : {u"a\\", u"\\x4", u"\\N{BULLET}", u"[ab"})
        EXPECT_THROW(pytext::re::translate(QString::fromUtf16(bad), {.ignore_case = true}),
                     pytext::re::PatternError)
            << QString::fromUtf16(bad).toStdString();
}

} // namespace
