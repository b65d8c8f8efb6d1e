// The bert_pipe command-line tool: one JSON object with the ids, the offsets and the entities in code
// points, the same as the reference on a case with an astral character, and counting a byte-order mark
// that starts the text; exit status 1 and a message when the model cannot be loaded, 2 for a wrong command
// line.

#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The exit code stays -1 when the tool did not start, which matches none of the codes the tests
// expect.
struct ToolRun {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool with the input on its standard input and collects both output streams separately.
// It waits up to 10 seconds for the start and up to 60 for the end.
ToolRun run_tool(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(velarion::testing::app_dir() + QStringLiteral("/bert_pipe"), args);
    ToolRun r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    // Marks the end of the input; a tool that reads until then would otherwise wait for more.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.exit_code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Looks through the reference file, one JSON object per line, for the first case with this id. An
// unreadable file and an unknown id both give an empty object, so the callers check for that
// first.
QJsonObject reference_case(const QString& id) {
    QFile f(velarion::testing::fixtures_dir() + QStringLiteral("/bert/tiny_wikineural.cases.jsonl"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    while (!f.atEnd()) {
        const QJsonObject c = QJsonDocument::fromJson(f.readLine()).object();
        if (c.value("id").toString() == id)
            return c;
    }
    return {};
}

} // namespace

TEST(BertPipeTool, PrintsIdsOffsetsAndEntitiesInCodePoints) {
    VELARION_REQUIRE_FIXTURES();
    const QJsonObject c = reference_case(QStringLiteral("emo_01"));
    ASSERT_FALSE(c.isEmpty());
    const ToolRun r =
        run_tool({QStringLiteral("--logits"), velarion::testing::fixtures_dir() + "/bert/tiny_wikineural"},
                 c.value("text").toString().toUtf8());
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // Checked on the raw bytes because parsing would lose the spacing. Id 2 is [CLS].
    EXPECT_TRUE(r.out.startsWith("{\"input_ids\": [2, "));
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(doc.value("input_ids").toArray(), c.value("input_ids").toArray());
    EXPECT_EQ(doc.value("offsets").toArray(), c.value("offsets").toArray());
    EXPECT_EQ(doc.value("windows").toInt(), 1);
    // The scores themselves are not compared here, only the size of the array.
    EXPECT_EQ(doc.value("logits").toArray().size(), c.value("logits").toArray().size());
    const QJsonArray got = doc.value("entities").toArray();
    const QJsonArray want = c.value("entities").toArray();
    ASSERT_EQ(got.size(), want.size());
    // Without an expected entity the loop below would check nothing.
    ASSERT_GT(want.size(), 0);
    for (qsizetype i = 0; i < want.size(); ++i) {
        for (const char* key : {"entity_group", "word", "start", "end"})
            EXPECT_EQ(got[i].toObject().value(key), want[i].toObject().value(key)) << key;
        // The score is a computed fraction and gets a tolerance; the group, the word and the
        // offsets have to be equal.
        EXPECT_NEAR(got[i].toObject().value("score").toDouble(), want[i].toObject().value("score").toDouble(),
                    1e-4);
    }
}

TEST(BertPipeTool, AByteOrderMarkAtTheStartIsACharacterOfTheText) {
    VELARION_REQUIRE_FIXTURES();
    const QJsonObject c = reference_case(QStringLiteral("it_01"));
    ASSERT_FALSE(c.isEmpty());
    const QString model = velarion::testing::fixtures_dir() + "/bert/tiny_wikineural";
    // The three bytes are U+FEFF in UTF-8, a single code point, so later positions move by one and
    // not by three.
    const ToolRun r = run_tool({model}, "\xEF\xBB\xBF" + c.value("text").toString().toUtf8());
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    // The same pieces, each one code point further on; [CLS] and [SEP] keep [0, 0].
    EXPECT_EQ(doc.value("input_ids").toArray(), c.value("input_ids").toArray());
    const QJsonArray offsets = doc.value("offsets").toArray();
    const QJsonArray want = c.value("offsets").toArray();
    ASSERT_EQ(offsets.size(), want.size());
    for (qsizetype i = 0; i < want.size(); ++i) {
        // A piece at [0, 5] in the reference is expected at [1, 6]; the first and last entries
        // belong to no text and do not move.
        const int shift = i == 0 || i + 1 == want.size() ? 0 : 1;
        EXPECT_EQ(offsets[i].toArray().at(0).toInt(), want[i].toArray().at(0).toInt() + shift) << i;
        EXPECT_EQ(offsets[i].toArray().at(1).toInt(), want[i].toArray().at(1).toInt() + shift) << i;
    }
    const QJsonArray got = doc.value("entities").toArray();
    const QJsonArray entities = c.value("entities").toArray();
    ASSERT_EQ(got.size(), entities.size());
    ASSERT_GT(entities.size(), 0);
    for (qsizetype i = 0; i < entities.size(); ++i) {
        const QJsonObject g = got[i].toObject(), w = entities[i].toObject();
        EXPECT_EQ(g.value("word"), w.value("word"));
        // The word stays the same while both ends move by one, so the entity still covers the same
        // characters.
        EXPECT_EQ(g.value("start").toInt(), w.value("start").toInt() + 1);
        EXPECT_EQ(g.value("end").toInt(), w.value("end").toInt() + 1);
    }
}

TEST(BertPipeTool, TruncateKeepsTheFirstWindowOnly) {
    VELARION_REQUIRE_FIXTURES();
    const QJsonObject c = reference_case(QStringLiteral("long_01"));
    ASSERT_FALSE(c.isEmpty());
    const QString model = velarion::testing::fixtures_dir() + "/bert/tiny_wikineural";
    const QByteArray text = c.value("text").toString().toUtf8();
    const QJsonObject cut = QJsonDocument::fromJson(run_tool({"--truncate", model}, text).out).object();
    // The reference ids of this case are the truncated ones; the full length is kept as a separate
    // number, used for the second run.
    EXPECT_EQ(cut.value("input_ids").toArray(), c.value("input_ids").toArray());
    EXPECT_EQ(cut.value("entities").toArray().size(), c.value("entities").toArray().size());
    // Without --truncate the same text needs two windows, and the ids of the whole text are
    // printed once, not per window.
    const QJsonObject whole = QJsonDocument::fromJson(run_tool({"--threads", "2", model}, text).out).object();
    EXPECT_EQ(whole.value("input_ids").toArray().size(), c.value("num_tokens_without_truncation").toInt());
    EXPECT_EQ(whole.value("windows").toInt(), 2);
}

// Needs no fixtures, as none of these runs gets as far as a loaded model.
TEST(BertPipeTool, LoadFailureExitsWithOneAndBadArgumentsWithTwo) {
    const ToolRun r = run_tool({velarion::testing::sandbox_dir() + QStringLiteral("/no-such-model")}, "text");
    EXPECT_EQ(r.exit_code, 1);
    // The message goes to standard error, so a program reading the output gets nothing instead of
    // half a result.
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("is not a model folder")) << r.err.toStdString();
    EXPECT_EQ(run_tool({}, "text").exit_code, 2);
    // No model folder is given for "x" either, yet the status is 2 and not 1: the arguments are
    // checked before the model is loaded.
    EXPECT_EQ(run_tool({"--threads", "0", "x"}, "text").exit_code, 2);
}
