// Lexical attributes as the reference's language defaults compute them. Expected values are the
// reference's (spaCy 3.5.0 lex_attrs run under Python 3).

#include "src/vocab.h"

#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <msgpack.hpp>

#include <cctype>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using velarion::testing::case_name;
using velarion::testing::fixtures_dir;

// Looks words up in a vocabulary built from a language code, with or without packed lookup tables,
// and compares the attributes, lemmas and stop words that come back. The parameterized suites read
// rows like this one: the language picks the vocabulary and the text is the word looked up. Tests
// that need a vocabulary create their own, so none depends on what another one looked up before.
// Where lookup tables matter, they go in as msgpack bytes when the vocabulary is created, taken
// from a fixture or packed by a helper below.
struct LikeNumCase {
    const char* lang;
    const char16_t* text;
    bool expected;
};

class LikeNum : public ::testing::TestWithParam<LikeNumCase> {};

// fromUtf16 gets no length, so a row's text ends at its first zero unit.
TEST_P(LikeNum, FollowsTheLanguageRules) {
    const LikeNumCase& c = GetParam();
    const auto vocab = nlp::Vocab::create(QString::fromLatin1(c.lang));
    EXPECT_EQ(vocab->lexeme(QString::fromUtf16(c.text)).like_num, c.expected)
        << c.lang << " " << QString::fromUtf16(c.text).toStdString();
}

// Near pairs of rows pin down the limits. A fraction needs one slash with digits on both sides:
// "3/4" counts, while "3/4/5", "ten/5" and "1/2nd" do not. An English ordinal needs a real ending,
// so "21st" counts and "21xx" does not. A sign may lead a number but is not one alone, as "+3" and
// "-" show.
INSTANTIATE_TEST_SUITE_P(
    Languages, LikeNum,
    ::testing::Values(LikeNumCase{"it", u"10", true}, LikeNumCase{"it", u"1,000.5", true},
                      LikeNumCase{"it", u"+3", true}, LikeNumCase{"it", u"\u00b13", true},
                      LikeNumCase{"it", u"3/4", true}, LikeNumCase{"it", u"3/4/5", false},
                      LikeNumCase{"it", u"dieci", false}, // Italian has no number words
                      LikeNumCase{"it", u"\u00b2", true}, LikeNumCase{"it", u"-", false},
                      LikeNumCase{"it", u"abc", false}, LikeNumCase{"en", u"ten", true},
                      LikeNumCase{"en", u"Tenth", true}, LikeNumCase{"en", u"21st", true},
                      LikeNumCase{"en", u"21xx", false}, LikeNumCase{"en", u"ten/5", false},
                      LikeNumCase{"en", u"1/2nd", false}, LikeNumCase{"fr", u"dix", true},
                      LikeNumCase{"fr", u"Vingti\u00e8me", true}, LikeNumCase{"es", u"cuatro", true},
                      LikeNumCase{"es", u"d\u00e9cimo", true}, LikeNumCase{"de", u"zehn", false}),
    [](const auto& info) {
        // Widening char by char is enough because the language codes are ASCII. The index goes
        // into the name as well, since test names must be unique within a suite.
        const std::string lang = info.param.lang;
        return case_name(info.index, {std::u16string(lang.begin(), lang.end()), info.param.text});
    });

struct ShapeCase {
    const char16_t* text;
    const char16_t* shape;
};

class Shape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shape, MapsLettersAndDigitsAndCutsLongRuns) {
    const auto vocab = nlp::Vocab::create(QStringLiteral("it"));
    EXPECT_EQ(vocab->lexeme(QString::fromUtf16(GetParam().text)).shape, QString::fromUtf16(GetParam().shape));
}

// Upper case gives X, other letters x, digits d, and the rest is copied. A run of one shape
// character stops at four: "Mario" is one X and four x, giving "Xxxxx", while six a's give "xxxx".
// The count restarts when the shape character changes, so "AAAAbbbb" keeps four of each.
INSTANTIATE_TEST_SUITE_P(Words, Shape,
                         ::testing::Values(ShapeCase{u"Mario", u"Xxxxx"},
                                           ShapeCase{u"12/05/1980", u"dd/dd/dddd"},
                                           ShapeCase{u"aaaaaa", u"xxxx"}, ShapeCase{u"C++", u"X++"},
                                           ShapeCase{u"citt\u00e0", u"xxxx"},
                                           ShapeCase{u"\U0001F642", u"\U0001F642"},
                                           ShapeCase{u"\u01c5emal", u"xxxx"}, // title case is not upper case
                                           ShapeCase{u"AAAAbbbb", u"XXXXxxxx"}),
                         [](const auto& info) { return case_name(info.index, {info.param.text}); });

// The length decides before the run limit does: 99 letters are still cut to "xxxx", but from 100
// on the shape is the fixed word "LONG".
TEST(Lexeme, LongWordsHaveTheLongShape) {
    const auto vocab = nlp::Vocab::create(QStringLiteral("it"));
    EXPECT_EQ(vocab->lexeme(QString(99, u'x')).shape, QStringLiteral("xxxx"));
    EXPECT_EQ(vocab->lexeme(QString(100, u'x')).shape, QStringLiteral("LONG"));
}

// The word has four code points in six UTF-16 units. The prefix is one code point, here two units,
// and the suffix is the last three, here four units. Counting units instead would split the emoji
// in the prefix and lose the "a" from the suffix.
TEST(Lexeme, AffixesCountCodePoints) {
    const auto vocab = nlp::Vocab::create(QStringLiteral("it"));
    const nlp::LexemeAttrs lex = vocab->lexeme(QStringLiteral("\U0001F642ab\U0001F642"));
    EXPECT_EQ(lex.prefix, QStringLiteral("\U0001F642"));
    EXPECT_EQ(lex.suffix, QStringLiteral("ab\U0001F642"));
    EXPECT_EQ(lex.prefix_key, nlp::string_key(lex.prefix));
    EXPECT_EQ(lex.suffix_key, nlp::string_key(lex.suffix));
}

// A capital sigma becomes the final form only after a letter and with no letter following. So it
// changes at the end of the first word, but not in the middle of the second, nor when it stands
// alone.
TEST(Lexeme, LowerCaseFollowsPython) {
    const auto vocab = nlp::Vocab::create(QStringLiteral("it"));
    EXPECT_EQ(vocab->lexeme(QStringLiteral("\u039f\u0394\u039f\u03a3")).lower,
              QStringLiteral("\u03bf\u03b4\u03bf\u03c2"));
    EXPECT_EQ(vocab->lexeme(QStringLiteral("\u0391\u03a3\u0391")).lower,
              QStringLiteral("\u03b1\u03c3\u03b1"));
    EXPECT_EQ(vocab->lexeme(QStringLiteral("\u03a3")).lower, QStringLiteral("\u03c3"));
    // A format character between the letter and the sigma is ignored by the final-sigma rule.
    EXPECT_EQ(vocab->lexeme(QStringLiteral("\u0391\ufeff\u03a3")).lower,
              QStringLiteral("\u03b1\ufeff\u03c2"));
    // One character becomes two here, so the lower-case form can be longer than the word and
    // offsets into one do not fit the other.
    EXPECT_EQ(vocab->lexeme(QStringLiteral("\u0130")).lower, QStringLiteral("i\u0307"));
}

TEST(Lexeme, FlagsAndStopWords) {
    const auto vocab = nlp::Vocab::create(QStringLiteral("it"));
    const nlp::LexemeAttrs della = vocab->lexeme(QStringLiteral("Della"));
    EXPECT_TRUE(della.is_stop); // stop words are matched in lower case
    EXPECT_TRUE(della.is_alpha);
    EXPECT_FALSE(della.is_punct);
    EXPECT_TRUE(vocab->lexeme(QStringLiteral("\u00ab")).is_punct);
    EXPECT_FALSE(vocab->lexeme(QStringLiteral("\u20ac")).is_punct); // a currency sign is a symbol
    EXPECT_TRUE(vocab->lexeme(QStringLiteral("\n\n")).is_space);
    EXPECT_TRUE(vocab->lexeme(QStringLiteral("\u00b2")).is_digit);
    // The same word is a stop word for "it" but not for "xx", so the list belongs to the language.
    EXPECT_FALSE(nlp::Vocab::create(QStringLiteral("xx"))->lexeme(QStringLiteral("della")).is_stop);
}

TEST(Lexeme, NormUsesTheBaseExceptionsThenLowerCase) {
    const auto vocab = nlp::Vocab::create(QStringLiteral("it"));
    EXPECT_EQ(vocab->lexeme(QStringLiteral("\u2019")).norm, QStringLiteral("'"));
    EXPECT_EQ(vocab->lexeme(QStringLiteral("\u201e")).norm, QStringLiteral("\""));
    EXPECT_EQ(vocab->lexeme(QStringLiteral("Roma")).norm, QStringLiteral("roma"));
    // The key is made from the norm, not from the text as written: "Roma" gets the key of "roma".
    EXPECT_EQ(vocab->lexeme(QStringLiteral("Roma")).norm_key, nlp::string_key(u"roma"));
}

// Packs tables as a map from table name to entries, each entry keyed by the 64-bit key of a
// string.
QByteArray pack_lookups(const std::map<std::string, std::map<std::uint64_t, std::string>>& tables) {
    std::stringstream out;
    msgpack::pack(out, tables);
    const std::string s = out.str();
    // The size is passed because packed data may hold zero bytes. The constructor copies the
    // bytes, so they outlive the local string.
    return QByteArray(s.data(), qsizetype(s.size()));
}

TEST(Lookups, LexemeNormTableComesFirst) {
    VELARION_REQUIRE_FIXTURES();
    QFile f(fixtures_dir() + QStringLiteral("/spacy/pipelines/en_test_ner_listener/vocab/lookups.bin"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto vocab = nlp::Vocab::create(QStringLiteral("en"), f.readAll());
    // Lower-casing alone would leave "colour" as it is, so "color" can only come from the table.
    EXPECT_EQ(vocab->lexeme(QStringLiteral("colour")).norm, QStringLiteral("color"));
    // The capitalized word misses the table and falls back to lower case. That result is not
    // looked up again, or it would be "color" too.
    EXPECT_EQ(vocab->lexeme(QStringLiteral("Colour")).norm,
              QStringLiteral("colour")); // keyed by the exact text
}

// The single entry maps "andava" to "andare", which lower-casing could not produce. "Roma" has no
// entry, so the lower-case form passed as second argument comes back.
TEST(Lookups, LemmaFromTheLookupTableElseLowerCase) {
    const auto vocab = nlp::Vocab::create(
        QStringLiteral("it"), pack_lookups({{"lemma_lookup", {{nlp::string_key(u"andava"), "andare"}}}}));
    EXPECT_TRUE(vocab->has_lemma_lookup());
    EXPECT_EQ(vocab->lemma(QStringLiteral("andava"), QStringLiteral("andava")), QStringLiteral("andare"));
    EXPECT_EQ(vocab->lemma(QStringLiteral("Roma"), QStringLiteral("roma")), QStringLiteral("roma"));
    EXPECT_FALSE(nlp::Vocab::create(QStringLiteral("it"))->has_lemma_lookup());
}

TEST(Lookups, CorruptFilesAreLoadErrors) {
    const QByteArray good = pack_lookups({{"lexeme_norm", {{1234567u, "x"}}}});
    // The packed table takes 21 bytes, so n runs from 1 to 20 and the cuts fall inside the table
    // name, the integer key and the value as well as between them. The empty array and the whole
    // one are left out.
    for (qsizetype n = 1; n < good.size(); ++n)
        EXPECT_THROW(nlp::Vocab::create(QStringLiteral("en"), good.left(n)), nlp::LoadError) << n;
    // The next two inputs are complete msgpack, so they must fail on their structure: first an
    // array where the map of tables belongs, then a table whose value is a number.
    std::stringstream list;
    msgpack::pack(list, std::vector<int>{1, 2});
    EXPECT_THROW(nlp::Vocab::create(QStringLiteral("en"), QByteArray::fromStdString(list.str())),
                 nlp::LoadError);
    std::stringstream not_a_table;
    msgpack::pack(not_a_table, std::map<std::string, int>{{"lexeme_norm", 3}});
    EXPECT_THROW(nlp::Vocab::create(QStringLiteral("en"), QByteArray::fromStdString(not_a_table.str())),
                 nlp::LoadError);
}

TEST(StopWords, AreTheReferenceListsOfEachLanguage) {
    VELARION_REQUIRE_FIXTURES();
    for (const char* lang : {"it", "en", "de", "fr", "es"}) {
        QFile f(fixtures_dir() +
                QStringLiteral("/spacy/tokenizer/%1/stop_words.json").arg(QLatin1String(lang)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << lang;
        QSet<QString> expected;
        for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array())
            expected.insert(v.toString());
        // A file that does not parse gives an empty array, so the size is checked before the
        // comparison. The set drops duplicates, so this counts distinct words. A failed ASSERT
        // ends the test and leaves the remaining languages unchecked.
        ASSERT_GT(expected.size(), 300) << lang;
        EXPECT_EQ(nlp::Vocab::create(QLatin1String(lang))->stop_words(), expected) << lang;
    }
}

TEST(Attributes, NamesOfTheConfig) {
    EXPECT_EQ(nlp::attr_from_name(u"NORM"), nlp::Attr::NORM);
    EXPECT_EQ(nlp::attr_from_name(u"IS_SPACE"), nlp::Attr::IS_SPACE);
    EXPECT_EQ(nlp::attr_from_name(u"SPACY"), nlp::Attr::SPACY);
    // An unsupported name gives an empty optional, not a default attribute, so callers have to
    // test the result.
    EXPECT_FALSE(nlp::attr_from_name(u"POS").has_value());
}

} // namespace
