/*
 * Feeds small config texts to Config::parse and checks what the getters return or how they fail.
 * The first test uses a single text that mixes value kinds, references and nested section names.
 * The second looks for a fragment of the LoadError message that parsing throws, and the third
 * shows that a getter throws instead of converting a value of another type.
 */
#include "src/config.h"

#include "nlp/pipeline.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using nlp::Config;

TEST(NlpConfig, ReadsSectionsValuesAndReferences) {
    const Config c = Config::parse(R"cfg(
# a comment
[paths]
vectors = null
root = "/data"

[nlp]
lang = "it"
pipeline = ["tok2vec","ner"]
tokenizer = {"@tokenizers":"spacy.Tokenizer.v1"}

[components]

[components.ner]
factory = "ner"

[components.tok2vec]
factory = "tok2vec"

[components.tok2vec.model.encode]
width = 64
depth = 2

[components.ner.model.tok2vec]
@architectures = "spacy.Tok2VecListener.v1"
width = ${components.tok2vec.model.encode:width}
vectors = ${paths.vectors}
file = "${paths.root}/file.txt"
rows = [5000,
    1000]
eps = 0.00000001
bare = some text
)cfg");
    // A reference standing alone keeps the type of its target: width reads back as the integer 64
    // and vectors as null. Inside quotes it is spliced into the string, so root gives
    // /data/file.txt. Text that is not JSON, as in bare, becomes a plain string.
    EXPECT_EQ(c.get_string("nlp", "lang"), "it");
    EXPECT_EQ(c.get_string_list("nlp", "pipeline"), QStringList({"tok2vec", "ner"}));
    EXPECT_EQ(c.value("nlp", "tokenizer")->toObject().value("@tokenizers").toString(), "spacy.Tokenizer.v1");
    EXPECT_EQ(c.get_int("components.ner.model.tok2vec", "width"), 64);
    EXPECT_TRUE(c.value("components.ner.model.tok2vec", "vectors")->isNull());
    EXPECT_EQ(c.get_string("components.ner.model.tok2vec", "file"), "/data/file.txt");
    EXPECT_EQ(c.get_int_list("components.ner.model.tok2vec", "rows"),
              (std::vector<std::int64_t>{5000, 1000}));
    EXPECT_DOUBLE_EQ(c.value("components.ner.model.tok2vec", "eps")->toDouble(), 1e-8);
    EXPECT_EQ(c.get_string("components.ner.model.tok2vec", "bare"), "some text");
    EXPECT_EQ(c.registered_name("components.ner.model.tok2vec"), "spacy.Tok2VecListener.v1");
    EXPECT_EQ(c.subsections("components"), QStringList({"components.ner", "components.tok2vec"}));
    EXPECT_TRUE(c.has_section("components"));
    // Only a written header makes a section; being the prefix of a deeper one, here
    // components.ner.model.tok2vec, is not enough.
    EXPECT_FALSE(c.has_section("components.ner.model"));
}

TEST(NlpConfig, ErrorsNameTheFault) {
    struct Case {
        const char* text;
        const char* message_part;
    };
    const Case cases[] = {
        {"[a]\nx = ${b.missing}\n", "${b.missing}"},
        {"[a]\nx = ${a.y}\ny = ${a.x}\n", "cycle"},
        {"x = 1\n", "line 1"},
        {"[a]\nthis line has no equals sign\n", "line 2"},
        {"[a]\nx = ${a.y\n", "unterminated"},
    };
    for (const Case& c : cases) {
        try {
            Config::parse(c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const nlp::LoadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST(NlpConfig, TypedGettersRejectOtherTypes) {
    const Config c = Config::parse("[a]\ns = \"x\"\ni = 3\nf = 2.5\nl = [1, \"a\"]\n");
    EXPECT_THROW(c.get_int("a", "s"), nlp::LoadError);
    EXPECT_THROW(c.get_int("a", "f"), nlp::LoadError);
    EXPECT_THROW(c.get_string("a", "i"), nlp::LoadError);
    EXPECT_THROW(c.get_int_list("a", "l"), nlp::LoadError);
    EXPECT_THROW(c.get_bool("a", "missing"), nlp::LoadError);
    EXPECT_EQ(c.get_int("a", "i"), 3);
}
