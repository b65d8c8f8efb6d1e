// Folders that are not pipelines, unsupported architectures, and damaged files: every one is a LoadError with
// a message that names the fault, never a crash.

#include "nlp/pipeline.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using velarion::testing::fixtures_dir;

namespace {

// Names a folder or file under the pipeline fixtures. These originals are shared by the tests, so
// a test that edits files works on a copy made by PipelineCopy::copy.
QString fixture(const QString& name) {
    return fixtures_dir() + QStringLiteral("/spacy/pipelines/") + name;
}

// Returns an empty array when the file can't be opened, so callers that need the content check for
// it: edit_config fails on its contains() test, and the edit-tree test asserts that the bytes are
// not empty.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate makes the new bytes the whole file, which the tests rely on when they write a shorter
// version over a longer one. The function returns void because gtest's ASSERT macros need that. A
// failed ASSERT leaves this helper only, and the calling test goes on.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Replaces each occurrence of `from` in config.cfg, so a search string must be long enough to hit
// only the setting meant. The contains() check keeps a test from running on an unedited config if
// the fixture's wording changes.
void edit_config(const QString& dir, const QByteArray& from, const QByteArray& to) {
    QByteArray cfg = read(dir + "/config.cfg");
    ASSERT_TRUE(cfg.contains(from)) << from.toStdString();
    cfg.replace(from, to);
    write(dir + "/config.cfg", cfg);
}

// Turns the outcome of a load into text that a test can search. A load that succeeds gives
// "(loaded)", which holds none of the fragments the tests look for, so an unexpected success fails
// the comparison. An exception of another type is not caught here and fails the test through
// gtest.
std::string load_error(const QString& path) {
    try {
        nlp::Pipeline::load(path);
    } catch (const nlp::LoadError& e) {
        return e.what();
    }
    return "(loaded)";
}

// Gives each test a temporary folder of its own, removed together with the fixture object, so that
// edits to a pipeline don't reach the shared fixtures or another test.
class PipelineCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so the tests below can use the
        // fixtures without checking for them again.
        if (fixtures_dir().isEmpty())
            GTEST_SKIP() << "reference fixtures not found (../shared/fixtures or $VELARION_SHARED_DIR)";
        ASSERT_TRUE(tmp_.isValid());
    }
    // The copy goes to a path made from the fixture's name alone, so two copies of one pipeline in
    // the same test would share a folder. Loops that copy the same pipeline again remove the
    // folder first. It uses EXPECT, not ASSERT, because it returns a value.
    QString copy(const char* name) {
        const QString dir = tmp_.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(velarion::testing::copy_tree(fixture(QString::fromLatin1(name)), dir));
        return dir;
    }
    QTemporaryDir tmp_;
};

} // namespace

TEST_F(PipelineCopy, NotAPipelineFolder) {
    // The temporary folder is still empty at this point, so it exists without being a pipeline.
    // The copy made further down would change what this line tests.
    EXPECT_NE(load_error(tmp_.path()).find("not a pipeline folder"), std::string::npos);
    EXPECT_NE(load_error(tmp_.filePath("absent")).find("does not exist"), std::string::npos);
    const QString dir = copy("it_test_ner_sm");
    QFile::remove(dir + "/meta.json");
    EXPECT_NE(load_error(dir).find("meta.json"), std::string::npos);
}

// An installed package keeps the pipeline in a version folder below its own. With one such folder
// the loader goes down into it; with 0.0.1 and 0.0.2 side by side there is no single choice, and
// the package counts as not a pipeline folder. The six tokens are Mario, Rossi, abita, a, Milano
// and the full stop.
TEST_F(PipelineCopy, PackageFolderWithOneVersionFolderLoads) {
    const QString package = tmp_.filePath("it_test_ner_sm");
    ASSERT_TRUE(velarion::testing::copy_tree(fixture("it_test_ner_sm"), package + "/it_test_ner_sm-0.0.1"));
    const auto p = nlp::Pipeline::load(package);
    EXPECT_TRUE(p->has_ner());
    EXPECT_EQ(p->process("Mario Rossi abita a Milano.").tokens.size(), 6u);
    ASSERT_TRUE(velarion::testing::copy_tree(fixture("it_test_ner_sm"), package + "/it_test_ner_sm-0.0.2"));
    EXPECT_NE(load_error(package).find("not a pipeline folder"), std::string::npos);
}

// Each case changes one config value into one the runtime does not support and expects the message
// to hold the new value, so that the user learns which setting is at fault.
TEST_F(PipelineCopy, UnsupportedArchitecturesAreNamed) {
    struct Case {
        const char* from;
        const char* to;
        const char* message_part;
    };
    const Case cases[] = {
        {"spacy.MaxoutWindowEncoder.v2", "spacy.MaxoutWindowEncoder.v1", "spacy.MaxoutWindowEncoder.v1"},
        {"spacy.TransitionBasedParser.v2", "spacy.TransitionBasedParser.v3",
         "spacy.TransitionBasedParser.v3"},
        {"spacy.MultiHashEmbed.v2", "spacy.CharacterEmbed.v2", "spacy.CharacterEmbed.v2"},
        {"state_type = \"ner\"", "state_type = \"parser\"", "parser"},
        {"\"SPACY\",\"IS_SPACE\"", "\"SPACY\",\"DEP\"", "DEP"},
        {"spacy.Tokenizer.v1", "spacy.ChineseTokenizer.v1", "spacy.ChineseTokenizer.v1"},
    };
    for (const Case& c : cases) {
        const QString dir = copy("it_test_ner_sm");
        edit_config(dir, c.from, c.to);
        const std::string msg = load_error(dir);
        EXPECT_NE(msg.find(c.message_part), std::string::npos) << msg;
        // The next case copies to the same path, so the folder is removed to let it start from the
        // unedited fixture with a single change in it.
        QDir(dir).removeRecursively();
    }
}

// The config gives the sizes of the layers and the model file holds weights saved for the original
// sizes. Changing only the config makes the two disagree, and the error must name both the
// component and the parameter whose shape doesn't fit. For example, 4000 rows in place of 5000 no
// longer fits the stored 'E'.
TEST_F(PipelineCopy, WrongShapesNameComponentAndParameter) {
    struct Case {
        const char* from;
        const char* to;
        const char* parameter;
    };
    const Case cases[] = {
        {"rows = [5000,", "rows = [4000,", "parameter 'E'"},
        {"hidden_width = 64", "hidden_width = 32", "parameter 'W'"},
        {"maxout_pieces = 3", "maxout_pieces = 2", "parameter 'W'"},
    };
    for (const Case& c : cases) {
        const QString dir = copy("it_test_ner_sm");
        edit_config(dir, c.from, c.to);
        const std::string msg = load_error(dir);
        EXPECT_NE(msg.find("component 'ner'"), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.parameter), std::string::npos) << msg;
        QDir(dir).removeRecursively();
    }
    // A different depth changes the number of layers.
    const QString dir = copy("en_test_ner_listener");
    // The weights were saved for two layers, so the config now asks for one more than the file
    // holds. No single parameter has a wrong shape here, so only the component's name is expected.
    edit_config(dir, "depth = 2", "depth = 3");
    EXPECT_NE(load_error(dir).find("component 'tok2vec'"), std::string::npos);
}

TEST_F(PipelineCopy, TruncatedAndCorruptFiles) {
    struct Case {
        const char* pipeline;
        const char* file;
    };
    const Case cases[] = {
        {"it_test_ner_sm", "ner/model"},
        {"it_test_ner_sm", "ner/moves"},
        {"it_test_ner_lg", "vocab/vectors"},
        {"it_test_ner_lg", "vocab/key2row"},
        {"en_test_ner_listener", "tok2vec/model"},
        {"it_test_ner_sm", "tokenizer"},
        {"en_test_ner_listener", "vocab/lookups.bin"},
    };
    for (const Case& c : cases) {
        const QString dir = copy(c.pipeline);
        const QString path = dir + "/" + c.file;
        const QByteArray full = read(path);
        // The cuts cover an empty file, little more than a header, half the file and a loss near
        // the very end. The product is rounded down: a file of 200 bytes is cut to 0, 2, 100 and
        // 199.
        for (const double fraction : {0.0, 0.01, 0.5, 0.999}) {
            const qsizetype keep = static_cast<qsizetype>(full.size() * fraction);
            // All fractions are below one, so this holds only for an empty file, which can't be
            // cut any shorter.
            if (keep >= full.size())
                continue;
            // The cut is taken from the bytes held in memory, not from the file, which the
            // previous round has already shortened.
            write(path, full.left(keep));
            SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(keep));
            EXPECT_THROW(nlp::Pipeline::load(dir), nlp::LoadError);
        }
        // Flipped bytes in the middle either load (the values changed) or fail cleanly.
        QByteArray damaged = full;
        // Changes up to 64 bytes from a third of the way in. XOR with a value other than zero
        // alters each byte it touches. The first bound matters for small files: with 90 bytes the
        // loop covers 30 to 89 and stops before 94.
        for (qsizetype i = damaged.size() / 3; i < damaged.size() && i < damaged.size() / 3 + 64; ++i)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
        write(path, damaged);
        // A file that still loads is also run on a sentence, so that changed values reach the
        // processing code as well as the loader. Only LoadError is accepted; another exception or
        // a crash fails the test.
        try {
            nlp::Pipeline::load(dir)->process("Il signor Mario Rossi abita a Milano.");
        } catch (const nlp::LoadError&) {
        }
        QDir(dir).removeRecursively();
    }
}

// The tokenizer is not one of the listed components, so an empty list still gives a working
// pipeline, with no labels and no entities. "Mr." stays whole, which makes seven tokens with the
// final full stop.
TEST_F(PipelineCopy, PipelineWithoutComponentsTokenizes) {
    const QString dir = copy("en_test_ner_listener");
    edit_config(dir, "pipeline = [\"tok2vec\",\"ner\"]", "pipeline = []");
    const auto p = nlp::Pipeline::load(dir);
    EXPECT_FALSE(p->has_ner());
    EXPECT_TRUE(p->ner_labels().isEmpty());
    const nlp::Doc doc = p->process("Mr. John Smith moved to London.");
    EXPECT_EQ(doc.tokens.size(), 7u);
    EXPECT_TRUE(doc.ents.empty());
}

// The ner component of this fixture takes its input from the shared tok2vec component. With
// tok2vec gone from the list it has nothing to listen to, and that must show at loading, not at
// the first text.
TEST_F(PipelineCopy, ListenerWithoutItsTok2vec) {
    const QString dir = copy("en_test_ner_listener");
    edit_config(dir, "pipeline = [\"tok2vec\",\"ner\"]", "pipeline = [\"ner\"]");
    EXPECT_NE(load_error(dir).find("listens"), std::string::npos);
}

TEST_F(PipelineCopy, DisabledNerIsSkipped) {
    const QString dir = copy("it_test_ner_sm");
    edit_config(dir, "disabled = []", "disabled = [\"ner\"]");
    // With the model file gone, loading can succeed only if the disabled component's files are
    // left alone.
    QFile::remove(dir + "/ner/model"); // never read
    EXPECT_FALSE(nlp::Pipeline::load(dir)->has_ner());
}

TEST_F(PipelineCopy, DisabledComponentsOfAnyFactoryAreNotLoaded) {
    // The published folders keep a disabled senter; one of a factory the runtime does not know, disabled,
    // loads too, and neither's files are read.
    const QString dir = copy("it_test_full");
    edit_config(dir, "\"attribute_ruler\",\"ner\"]", "\"attribute_ruler\",\"textcat\",\"ner\"]");
    edit_config(dir, "disabled = [\"senter\"]", "disabled = [\"senter\",\"textcat\"]");
    // The new section goes in front of an existing one, since the edit needs a text to anchor to.
    // It gives the textcat listed in the pipeline a definition of its own.
    edit_config(dir, "[components.senter]\nfactory = \"senter\"",
                "[components.textcat]\nfactory = \"textcat\"\n\n[components.senter]\nfactory = \"senter\"");
    // Bytes that are no model at all: the load below succeeds only if the disabled senter's file
    // is not parsed.
    write(dir + "/senter/model", "not a model");
    const auto p = nlp::Pipeline::load(dir);
    const nlp::Doc doc = p->process("Mario Rossi abita a Roma. Lavora a Milano.");
    ASSERT_FALSE(doc.tokens.empty());
    // A tag on the first token shows that the enabled components still ran around the disabled
    // ones.
    EXPECT_FALSE(doc.tokens[0].tag().isEmpty());
}

TEST_F(PipelineCopy, EnabledUnknownFactoryIsALoadErrorNamingIt) {
    const QString dir = copy("it_test_full");
    edit_config(dir, "\"attribute_ruler\",\"ner\"]", "\"attribute_ruler\",\"textcat\",\"ner\"]");
    edit_config(dir, "[components.senter]\nfactory = \"senter\"",
                "[components.textcat]\nfactory = \"textcat\"\n\n[components.senter]\nfactory = \"senter\"");
    const std::string error = load_error(dir);
    // The component and its factory have the same name here, so the quotes tell them apart: these
    // messages put component names in single quotes, as in component 'ner', and factories in
    // double quotes.
    EXPECT_NE(error.find("'textcat'"), std::string::npos) << error;
    EXPECT_NE(error.find("\"textcat\""), std::string::npos) << error;
    // The message lists the factories the runtime loads.
    EXPECT_NE(
        error.find("(supported: tok2vec, tagger, morphologizer, parser, trainable_lemmatizer, lemmatizer, "
                   "attribute_ruler, ner)"),
        std::string::npos)
        << error;

    // An enabled senter is a factory the runtime does not run either.
    const QString dir2 = copy("en_test_full");
    edit_config(dir2, "disabled = [\"senter\"]", "disabled = []");
    EXPECT_NE(load_error(dir2).find("\"senter\""), std::string::npos);
}

TEST_F(PipelineCopy, UnsupportedAttributeRulerPatternsAreNamed) {
    const QString dir = copy("it_test_full");
    // A token pattern with an operator, written as msgpack: [{"patterns": [[{"ORTH": "x", "OP": "+"}]],
    // "attrs": {"POS": "X"}, "index": 0}].
    const QByteArray patterns = QByteArray::fromHex(
        "9183a87061747465726e73919182a44f525448a178a24f50a12ba5617474727381a3504f53a158a5696e64657800");
    write(dir + "/attribute_ruler/patterns", patterns);
    EXPECT_NE(load_error(dir).find("\"OP\""), std::string::npos) << load_error(dir);
    // Half of the same bytes is msgpack that breaks off inside a value. The fault is then in the
    // file and not in one pattern, so the message is expected to name the component.
    write(dir + "/attribute_ruler/patterns", patterns.left(patterns.size() / 2));
    EXPECT_NE(load_error(dir).find("attribute_ruler"), std::string::npos) << load_error(dir);
}

TEST_F(PipelineCopy, DamagedEditTreesAreALoadError) {
    const QString dir = copy("it_test_full");
    const QByteArray trees = read(dir + "/lemmatizer/trees");
    ASSERT_FALSE(trees.isEmpty());
    // Losing only the last seven bytes leaves a file that starts out well, so the error has to
    // come from reading it through to its end.
    write(dir + "/lemmatizer/trees", trees.left(trees.size() - 7));
    EXPECT_NE(load_error(dir).find("lemmatizer"), std::string::npos) << load_error(dir);
}

TEST_F(PipelineCopy, LemmatizerModeWithoutItsRulesLeavesLemmasAndEntities) {
    // A lemmatizer mode the runtime does not reproduce still loads: the lemmas stay the lower-case forms
    // and every other component gives what it gives with the rule lemmatizer.
    const QString dir = copy("en_test_full");
    edit_config(dir, "mode = \"rule\"", "mode = \"lookup\"");
    const auto lookup = nlp::Pipeline::load(dir);
    // The unedited fixture is loaded from where it lies, as the measure for everything that the
    // changed mode must leave alone.
    const auto rule = nlp::Pipeline::load(fixture("en_test_full"));
    const QString text = "The invoices were paid by Mr. John Smith in London.";
    const nlp::Doc a = lookup->process(text);
    const nlp::Doc b = rule->process(text);
    // The loop below indexes both documents with one counter, so different lengths must end the
    // test here.
    ASSERT_EQ(a.tokens.size(), b.tokens.size());
    // Guards the comparison itself: if the rule lemmatizer also gave plain lower-case forms, the
    // checks in the loop would pass without showing any difference between the two modes.
    bool some_lemma_differs = false;
    for (std::size_t i = 0; i < a.tokens.size(); ++i) {
        EXPECT_EQ(a.tokens[i].lemma(), a.tokens[i].lower());
        EXPECT_EQ(a.tokens[i].tag(), b.tokens[i].tag());
        EXPECT_EQ(a.tokens[i].head, b.tokens[i].head);
        some_lemma_differs |= a.tokens[i].lemma() != b.tokens[i].lemma();
    }
    EXPECT_TRUE(some_lemma_differs);
    ASSERT_EQ(a.ents.size(), b.ents.size());
    for (std::size_t i = 0; i < a.ents.size(); ++i)
        EXPECT_EQ(a.ents[i].start, b.ents[i].start);
}
