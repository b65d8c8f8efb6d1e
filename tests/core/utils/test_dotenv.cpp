/*
 * Pins down how dotenv text becomes key and value pairs, how references in it are filled in, and
 * how a file reaches the process environment and the configuration. The first tests work on
 * strings alone: text is parsed, then resolved against a lookup function passed in, so the real
 * environment plays no part. The fixture tests write actual files and change real variables, which
 * are cleared after each test.
 */
#include "core/utils/dotenv.h"

#include "config/settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using namespace velarion;
using dotenv::Binding;

namespace {

// A lookup that knows no name, so references can only be filled from the text itself.
std::optional<QString> none(const QString&) {
    return std::nullopt;
}

QList<Binding> parse_resolved(const QString& text, const dotenv::Lookup& outer = none) {
    return dotenv::resolve(dotenv::parse(text), outer);
}

} // namespace

TEST(Dotenv, StatementForms) {
    struct Case {
        const char* text;
        QList<Binding> expected;
    };
    // A key without an equals sign has no value, which differs from the empty string that "A="
    // gives.
    const std::optional<QString> no_value;
    // A # opens a comment in an unquoted value only after white space: "A=b # inline" gives "b",
    // but "A=#value" keeps it. Single quotes decode only an escaped quote or backslash, so \n
    // stays two characters there; double quotes turn it into a line feed and leave an unknown
    // escape such as \x as written. "export" counts as a prefix only when white space follows, so
    // exportA is a key.
    const Case cases[] = {
        {"A=b", {{"A", "b"}}},
        {"A=b\nC=d\n", {{"A", "b"}, {"C", "d"}}},
        {"export A=b", {{"A", "b"}}},
        {"export  A = b ", {{"A", "b"}}},
        {"exportA=b", {{"exportA", "b"}}},
        {"  A=b\r\nB=c\r\n", {{"A", "b"}, {"B", "c"}}},
        {"# comment\nA=b # inline\n", {{"A", "b"}}},
        {"A=b#not-a-comment", {{"A", "b#not-a-comment"}}},
        {"A= #only a comment", {{"A", ""}}},
        {"A=#value", {{"A", "#value"}}},
        {"A=", {{"A", ""}}},
        {"A", {{"A", no_value}}},
        {"A=  spaced value  ", {{"A", "spaced value"}}},
        {"A='single # kept'", {{"A", "single # kept"}}},
        {"A='it\\'s' # c", {{"A", "it's"}}},
        {"A='back\\\\slash\\n'", {{"A", "back\\slash\\n"}}},
        {"A=\"line\\nfeed\\t\\\"q\\\" \\x\"", {{"A", "line\nfeed\t\"q\" \\x"}}},
        {"A=\"two\nlines\"", {{"A", "two\nlines"}}},
        {"'quoted key'=v", {{"quoted key", "v"}}},
        {"A=b\nA=c", {{"A", "c"}}}, // a repeated key keeps its first place and takes the last value
        {"\xEF\xBB\xBF"
         "A=b",
         {{"A", "b"}}},
        {"A=\u00e8 caff\u00e8", {{"A", "\u00e8 caff\u00e8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_resolved(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(Dotenv, BadStatementsAreSkippedToTheEndOfTheLine) {
    QList<int> bad;
    const QList<Binding> got = dotenv::resolve(dotenv::parse("A=1\nB C\nD=\"open\nE=2", &bad), none);
    // The unterminated quote is one bad statement; the lines after it still parse.
    EXPECT_EQ(got, QList<Binding>({{"A", "1"}, {"E", "2"}}));
    EXPECT_EQ(bad, QList<int>({2, 3}));

    // Emptied so that the 2 and 3 from the first text cannot appear in the next comparison.
    bad.clear();
    // Text after a closing quote spoils the whole statement, so A is dropped although its quoted
    // value was complete.
    EXPECT_EQ(dotenv::parse("A=\"x\" trailing\nB=2", &bad), QList<Binding>({{"B", "2"}}));
    EXPECT_EQ(bad, QList<int>({1}));
}

TEST(Dotenv, References) {
    const std::map<QString, QString> env{{"HOME_DIR", "/home/u"}, {"SHADOW", "from-env"}, {"EMPTY", ""}};
    // Keeps a name that is set to nothing (EMPTY) apart from one that is not set at all, a
    // difference the fallback cases rely on.
    const dotenv::Lookup outer = [&](const QString& name) -> std::optional<QString> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    struct Case {
        const char* text;
        const char* key;
        const char* expected;
    };
    // A fallback is used only for an unknown name. Unlike in a shell, an empty value counts as
    // known, and so does a key without a value, so both give "" instead of the fallback. Single
    // quotes do not stop expansion. Forms that are not a complete reference, such as $HOME_DIR, an
    // unclosed brace or ${A:x}, stay as plain text.
    const Case cases[] = {
        {"A=${HOME_DIR}/x", "A", "/home/u/x"},
        {"A=x\nB=${A}-y", "B", "x-y"},
        {"SHADOW=file\nB=${SHADOW}", "B", "from-env"}, // the environment wins over earlier file values
        {"B=${UNSET:-fallback}", "B", "fallback"},
        {"B=${UNSET}", "B", ""},
        {"B=${EMPTY:-fallback}", "B", ""},
        {"B=${A}\nA=late", "B", ""}, // later statements are not seen
        {"B=$HOME_DIR", "B", "$HOME_DIR"},
        {"B=${HOME_DIR", "B", "${HOME_DIR"},
        {"B=${A:x}", "B", "${A:x}"},
        {"B=\"${HOME_DIR} q\"", "B", "/home/u q"},
        {"B='${HOME_DIR}'", "B", "/home/u"},
        {"A\nB=${A:-d}", "B", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without this flag a case whose key is missing from the result would pass, since no
        // comparison would run.
        bool found = false;
        for (const Binding& b : parse_resolved(c.text, outer)) {
            if (b.key == c.key) {
                EXPECT_EQ(b.value, std::optional<QString>(c.expected));
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
}

// Gives each test its own folder for a .env file. Variables belong to the whole process, so a test
// that touches a new name must add it to the list in TearDown, or the value leaks into later
// tests.
class DotenvFile : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) {
        const QString path = dir_.filePath(".env");
        // A second call replaces the earlier content. The file is flushed and closed when `f` goes
        // out of scope, before the caller can load it.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    void TearDown() override {
        for (const char* name : {"VEL_DOTENV_A", "VEL_DOTENV_B", "VEL_DOTENV_C", "VELARION_ENV",
                                 "SPACY_AVAILABLE_MODELS", "OCR_AVAILABLE_LANG_CODES"})
            qunsetenv(name);
    }
    QTemporaryDir dir_;
};

TEST_F(DotenvFile, MergesWithoutOverriding) {
    qputenv("VEL_DOTENV_A", "real");
    // The reference in B sees the value already in the environment, not the one on the line above
    // it, so B becomes "real-b" and not "file-b".
    const QString path = write("VEL_DOTENV_A=file\nVEL_DOTENV_B=${VEL_DOTENV_A}-b\nVEL_DOTENV_C\n");
    EXPECT_TRUE(dotenv::load_dotenv(path));
    EXPECT_EQ(qgetenv("VEL_DOTENV_A"), "real");
    EXPECT_EQ(qgetenv("VEL_DOTENV_B"), "real-b");
    EXPECT_FALSE(qEnvironmentVariableIsSet("VEL_DOTENV_C")); // a key without value sets nothing
}

TEST_F(DotenvFile, MissingOrEmptyFileChangesNothing) {
    EXPECT_FALSE(dotenv::load_dotenv(dir_.filePath("absent.env")));
    EXPECT_FALSE(dotenv::load_dotenv(dir_.path())); // a folder is not a dotenv file
    // A file that was read but holds no statement also counts as nothing loaded.
    EXPECT_FALSE(dotenv::load_dotenv(write("# only a comment\n")));
    // These bytes are not valid UTF-8; the load fails and the key before them is not set either.
    EXPECT_FALSE(dotenv::load_dotenv(write("VEL_DOTENV_A=\xff\xfe")));
    EXPECT_FALSE(qEnvironmentVariableIsSet("VEL_DOTENV_A"));
}

TEST_F(DotenvFile, ConfigurationSeesTheFileUnlessTheEnvironmentSetsTheName) {
    qputenv("VELARION_ENV", "production");
    // The three lines cover a name already set outside, a quoted list followed by a comment, and
    // an exported value in single quotes.
    const QString path = write("VELARION_ENV=test\n"
                               "SPACY_AVAILABLE_MODELS=\"de_core_news_lg, fr_core_news_lg\" # two only\n"
                               "export OCR_AVAILABLE_LANG_CODES='deu'\n");
    ASSERT_TRUE(dotenv::load_dotenv(path));
    // The configuration is read from the environment, so the file has to be loaded first.
    const AppConfig config = load_from_env();
    EXPECT_EQ(config.environment, "production");
    // The size is asserted before indexing, because reading past the end of the list would be
    // undefined. The names must also come out without the space after the comma.
    ASSERT_EQ(config.spacy_models.size(), 2);
    EXPECT_EQ(config.spacy_models[0].name, "de_core_news_lg");
    EXPECT_EQ(config.spacy_models[1].name, "fr_core_news_lg");
    ASSERT_EQ(config.ocr_languages.size(), 1);
    EXPECT_EQ(config.ocr_languages[0].code, "deu");
}
