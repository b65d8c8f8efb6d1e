#include "analysis/python_regex.h"

#include <gtest/gtest.h>

namespace {

using analysis::python_regex::to_pcre;

// Python's re answers, for each text, whether the expression matches it whole (re.fullmatch).
struct Case {
    const char16_t* python_regex;
    bool ignore_case;
    const char16_t* text;
    bool matches;
};

const Case kCases[] = {
    // \s is str.isspace(): the information separators U+001C..U+001F are white space, U+180E is not.
    {u"a\\sb", false, u"a b", true},
    {u"a\\sb", false, u"a\u001cb", true},
    {u"a\\sb", false, u"a\u001fb", true},
    {u"a\\sb", false, u"a\u0085b", true},
    {u"a\\sb", false, u"a\u00a0b", true},
    {u"a\\sb", false, u"a\u3000b", true},
    {u"a\\sb", false, u"a\u180eb", false},
    {u"a\\sb", false, u"a\u200bb", false},
    {u"a[\\s.\\-]b", false, u"a\u001db", true},
    {u"a[\\s.\\-]b", false, u"a-b", true},
    {u"a[\\s.\\-]b", false, u"a\u180eb", false},
    {u"a\\Sb", false, u"a\u001cb", false},
    {u"a\\Sb", false, u"a\u180eb", true},
    // With case ignored, I and i also stand for the dotted capital and the dotless small i.
    {u"IT", true, u"\u0130T", true},
    {u"IT", true, u"\u0131t", true},
    {u"IT", false, u"\u0130T", false},
    {u"[A-Z]{2}", true, u"\u0131\u0130", true},
    {u"[A-Z]{2}", false, u"\u0131\u0130", false},
    {u"[A-HJ-NP-Z]", true, u"\u0131", false}, // I is not a member
    {u"[ABCDEHLMPRST]", true, u"\u0130", false},
    {u"[0-9A-J]", true, u"\u0130", true},
    {u"[^A-Z]", true, u"\u0131", false},
    {u"[XYZ]", true, u"x", true},
    // Letters of group syntax are no literals.
    {u"(?P<id>ab)(?<!x)c", true, u"ABC", true},
    {u"(?:Via|Vico)\\s\\d", true, u"V\u0130A\u001c1", true},
    // Everything else is copied: escapes, classes with a leading ']', ranges written with escapes.
    {u"[]a]+", false, u"]a]", true},
    {u"[\\x41-\\x43]+", false, u"ABC", true},
    {u"\\d{3}\\b", false, u"١٢٣", true},
};

TEST(PyRegex, MatchesWhatPythonMatches) {
    for (const Case& c : kCases) {
        QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
        if (c.ignore_case)
            options |= QRegularExpression::CaseInsensitiveOption;
        const QString source = to_pcre(QString::fromUtf16(c.python_regex), c.ignore_case);
        const QRegularExpression re(QRegularExpression::anchoredPattern(source), options);
        ASSERT_TRUE(re.isValid()) << source.toStdString() << ": " << re.errorString().toStdString();
        EXPECT_EQ(re.match(QString::fromUtf16(c.text)).hasMatch(), c.matches)
            << QString::fromUtf16(c.python_regex).toStdString() << " on '"
            << QString::fromUtf16(c.text).toStdString() << "'";
    }
}

TEST(PyRegex, LeavesExpressionsWithoutDifferencesAlone) {
    EXPECT_EQ(to_pcre(QStringLiteral("\\b[0-9a-fA-F]{32}\\b"), true),
              QStringLiteral("\\b[0-9a-fA-F]{32}\\b"));
    EXPECT_EQ(to_pcre(QStringLiteral("\\bDE\\d{2}(?:[A-Z0-9]{3})?"), false),
              QStringLiteral("\\bDE\\d{2}(?:[A-Z0-9]{3})?"));
}

TEST(PyRegex, EndOfTextIsTheVeryEnd) {
    // Python's \Z never matches before a final line break; PCRE's \Z would.
    const QRegularExpression re = analysis::python_regex::compile(QStringLiteral("\\d+\\Z"));
    EXPECT_TRUE(re.match(QStringLiteral("n. 42")).hasMatch());
    EXPECT_FALSE(re.match(QStringLiteral("n. 42\n")).hasMatch());
}

TEST(PyRegex, CompileIsCaseSensitive) {
    const QRegularExpression re = analysis::python_regex::compile(QStringLiteral("(FR)\\s?(\\d{2})"));
    EXPECT_TRUE(re.match(QStringLiteral("FR\u001c12")).hasMatch());
    EXPECT_FALSE(re.match(QStringLiteral("fr 12")).hasMatch());
}

} // namespace
