// The nlp_pipe command-line tool: JSON output on a fixture pipeline (the bytes the program's JSON writer
// gives for the whole document, though the tool writes it token by token), offsets that count a byte-order
// mark starting the text, exit status 1 and a message when the pipeline cannot be loaded.

#include "core/utils/json_writer.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun run_tool(const QString& model_dir, const QByteArray& input, const QString& workers = {}) {
    QProcess p;
    if (!workers.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELARION_WORKERS"), workers);
        p.setProcessEnvironment(env);
    }
    p.start(velarion::testing::app_dir() + QStringLiteral("/nlp_pipe"), {model_dir});
    ToolRun r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    // Generous: a sanitizer build on a busy machine runs the large cases many times slower.
    if (!p.waitForFinished(600000)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = "nlp_pipe did not finish within 600 s";
        return r;
    }
    r.exit_code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

TEST(NlpPipeTool, PrintsTokensAndEntities) {
    VELARION_REQUIRE_FIXTURES();
    const QString model =
        velarion::testing::fixtures_dir() + QStringLiteral("/spacy/pipelines/it_test_ner_sm");
    const ToolRun r =
        run_tool(model, QStringLiteral("Testo con emoji 🙂 prima di Marco Costa a Venezia.").toUtf8());
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    const QJsonArray tokens = doc.value("tokens").toArray();
    ASSERT_EQ(tokens.size(), 11);
    const QJsonObject emoji = tokens.at(3).toObject();
    EXPECT_EQ(emoji.value("text").toString(), QStringLiteral("🙂"));
    EXPECT_EQ(emoji.value("idx").toInt(), 16);
    EXPECT_TRUE(emoji.value("ws").toBool());
    for (const char* key : {"norm", "lemma", "shape", "is_punct", "is_stop"})
        EXPECT_TRUE(emoji.contains(key)) << key;
    // Keys in the documented order.
    EXPECT_TRUE(r.out.startsWith("{\"tokens\": [{\"text\": \"Testo\", \"idx\": 0, \"ws\": true, \"norm\""));
    const QJsonArray ents = doc.value("entities").toArray();
    ASSERT_EQ(ents.size(), 2);
    EXPECT_EQ(ents.at(0).toObject().value("label").toString(), "PER");
    EXPECT_EQ(ents.at(0).toObject().value("start").toInt(), 28); // UTF-16 offsets: the emoji counts twice
    EXPECT_EQ(ents.at(0).toObject().value("end").toInt(), 39);
}

TEST(NlpPipeTool, PrintsEveryComponentsAnnotations) {
    VELARION_REQUIRE_FIXTURES();
    const QString pipelines = velarion::testing::fixtures_dir() + QStringLiteral("/spacy/pipelines/");
    for (const char* name : {"it_test_full", "en_test_full"}) {
        SCOPED_TRACE(name);
        QFile f(pipelines + name + QStringLiteral(".cases.jsonl"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // A case whose sentences the parser splits, so that heads, labels and starts all vary.
        QJsonObject c;
        for (const QByteArray& line : f.readAll().split('\n')) {
            c = QJsonDocument::fromJson(line).object();
            if (c.value("sents").toArray().size() > 1)
                break;
        }
        ASSERT_GT(c.value("sents").toArray().size(), 1);
        const ToolRun r = run_tool(pipelines + name, c.value("text").toString().toUtf8());
        ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
        const QJsonArray got = QJsonDocument::fromJson(r.out).object().value("tokens").toArray();
        const QJsonArray want = c.value("tokens").toArray();
        ASSERT_EQ(got.size(), want.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            const QJsonObject g = got.at(i).toObject();
            const QJsonObject w = want.at(i).toObject();
            for (const char* key : {"text", "tag", "pos", "morph", "lemma", "dep"})
                EXPECT_EQ(g.value(key).toString(), w.value(key).toString()) << i << " " << key;
            EXPECT_EQ(g.value("head").toInt(-1), w.value("head").toInt()) << i;
            ASSERT_TRUE(g.value("is_sent_start").isBool()) << i;
            EXPECT_EQ(g.value("is_sent_start").toBool(), w.value("is_sent_start").toBool()) << i;
        }
    }
    // Without a parser only the first token is known to start a sentence, and every token heads itself.
    const ToolRun r = run_tool(pipelines + "it_test_ner_sm", "Mario abita a Roma. Lavora a Milano.");
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QJsonArray tokens = QJsonDocument::fromJson(r.out).object().value("tokens").toArray();
    ASSERT_GT(tokens.size(), 5);
    EXPECT_EQ(tokens.at(0).toObject().value("is_sent_start"), QJsonValue(true));
    EXPECT_TRUE(tokens.at(5).toObject().value("is_sent_start").isNull());
    EXPECT_EQ(tokens.at(5).toObject().value("head").toInt(), 5);
    EXPECT_EQ(tokens.at(5).toObject().value("tag").toString(), QString());
}

TEST(NlpPipeTool, LoadFailureExitsWithOne) {
    const ToolRun r =
        run_tool(velarion::testing::sandbox_dir() + QStringLiteral("/no-such-pipeline"), "text");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("not a pipeline folder")) << r.err.toStdString();
}

TEST(NlpPipeTool, OneAndEightWorkersPrintTheSameBytes) {
    VELARION_REQUIRE_FIXTURES();
    const QString pipelines = velarion::testing::fixtures_dir() + QStringLiteral("/spacy/pipelines/");
    for (const char* name : {"it_test_full", "it_test_ner_lg"}) {
        SCOPED_TRACE(name);
        QFile f(pipelines + name + QStringLiteral(".cases.jsonl"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QList<QByteArray> texts;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QString t = QJsonDocument::fromJson(line).object().value("text").toString();
            if (!t.isEmpty())
                texts << t.toUtf8();
        }
        ASSERT_FALSE(texts.isEmpty());
        // The cases over and over, long enough to be split between threads and tokenized in pieces.
        QByteArray text;
        for (qsizetype i = 0; text.size() < 80000; ++i)
            text += texts[i % texts.size()] + (i % 3 ? " " : "\n");
        const ToolRun one = run_tool(pipelines + name, text, QStringLiteral("1"));
        const ToolRun eight = run_tool(pipelines + name, text, QStringLiteral("8"));
        ASSERT_EQ(one.exit_code, 0) << one.err.toStdString();
        ASSERT_EQ(eight.exit_code, 0) << eight.err.toStdString();
        const QJsonObject doc = QJsonDocument::fromJson(one.out).object();
        EXPECT_GT(doc.value("tokens").toArray().size(), 10000);
        EXPECT_GT(doc.value("entities").toArray().size(), 50);
        EXPECT_TRUE(one.out == eight.out);
    }
}

namespace {

// The document as the program's JSON writer writes it whole, from the tool's output read back: the keys in
// their documented order, strings and numbers as they were.
QByteArray written_whole(const QJsonObject& doc) {
    namespace json = velarion::json;
    const auto value = [](const QJsonValue& v) -> json::Value {
        if (v.isString())
            return v.toString();
        if (v.isBool())
            return v.toBool();
        if (v.isNull())
            return nullptr;
        return static_cast<long long>(v.toDouble());
    };
    const auto objects = [&](const QJsonArray& items, std::initializer_list<const char*> keys) {
        json::Array out;
        for (const QJsonValue& item : items) {
            json::Object o;
            for (const char* key : keys)
                o.emplace_back(QString::fromLatin1(key), value(item.toObject().value(QLatin1String(key))));
            out.emplace_back(std::move(o));
        }
        return out;
    };
    json::DumpOptions options;
    options.ensure_ascii = false;
    const json::Object whole{
        {"tokens", objects(doc.value("tokens").toArray(),
                           {"text", "idx", "ws", "norm", "lemma", "shape", "is_punct", "is_stop", "tag",
                            "pos", "morph", "head", "dep", "is_sent_start"})},
        {"entities", objects(doc.value("entities").toArray(), {"label", "start", "end"})}};
    return json::dumps(whole, options).toUtf8() + '\n';
}

} // namespace

TEST(NlpPipeTool, WritesTheBytesOfTheWholeDocumentsJson) {
    VELARION_REQUIRE_FIXTURES();
    const QString pipelines = velarion::testing::fixtures_dir() + QStringLiteral("/spacy/pipelines/");
    // Quotes, backslashes, line breaks, tabs and a control character to escape, letters beyond ASCII not.
    const QByteArray escapes = "Disse: \"Mario \\ Rossi\"\n\tà Roma\x01 e poi\r\n\"fine\".";
    QFile f(pipelines + QStringLiteral("it_test_full.cases.jsonl"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray cases;
    for (const QByteArray& line : f.readAll().split('\n'))
        cases += QJsonDocument::fromJson(line).object().value("text").toString().toUtf8() + "\n";
    for (const QByteArray& text : {escapes, cases}) {
        const ToolRun r = run_tool(pipelines + "it_test_full", text);
        ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
        const QJsonDocument doc = QJsonDocument::fromJson(r.out);
        ASSERT_TRUE(doc.isObject());
        EXPECT_GT(doc.object().value("tokens").toArray().size(), 10);
        EXPECT_TRUE(r.out == written_whole(doc.object())) << r.out.left(400).toStdString();
    }
}

TEST(NlpPipeTool, AByteOrderMarkAtTheStartIsACharacterOfTheText) {
    VELARION_REQUIRE_FIXTURES();
    const QString model =
        velarion::testing::fixtures_dir() + QStringLiteral("/spacy/pipelines/it_test_ner_sm");
    const QString text = QStringLiteral("\uFEFFIeri Marco Costa è andato a Venezia con Giulia Bianchi.");
    const ToolRun r = run_tool(model, text.toUtf8());
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    // The mark is the first token's first character (read from the bytes: QJsonDocument drops a mark that
    // starts a string), and every other token's offset is of the text given, the mark included.
    EXPECT_TRUE(r.out.startsWith("{\"tokens\": [{\"text\": \"\xEF\xBB\xBFIeri\", \"idx\": 0,"));
    const QJsonArray tokens = doc.value("tokens").toArray();
    ASSERT_GT(tokens.size(), 5);
    for (qsizetype i = 1; i < tokens.size(); ++i) {
        const QString token = tokens.at(i).toObject().value("text").toString();
        EXPECT_EQ(text.mid(tokens.at(i).toObject().value("idx").toInt(), token.size()), token);
    }
    for (const QJsonValue& e : doc.value("entities").toArray()) {
        const QJsonObject o = e.toObject();
        const QString span =
            text.mid(o.value("start").toInt(), o.value("end").toInt() - o.value("start").toInt());
        EXPECT_TRUE(span == QStringLiteral("Marco Costa") || span == QStringLiteral("Venezia") ||
                    span == QStringLiteral("Giulia Bianchi"))
            << span.toStdString();
    }
    EXPECT_FALSE(doc.value("entities").toArray().isEmpty());
}
