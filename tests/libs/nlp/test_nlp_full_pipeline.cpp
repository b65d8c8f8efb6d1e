// The published pipelines' whole component set against the reference: every token's tag, part of speech,
// features, lemma, head, label and sentence start, and the entities, for one and eight threads; the
// entities the ner finds when no parser gives it sentence starts; the tok2vec rows the listeners and the
// ner read.

#include "src/pipeline_impl.h"

#include "nlp/pipeline.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <tuple>

using velarion::testing::fixtures_dir;
using velarion::testing::utf16_offset;

namespace {

QString pipelines_dir() {
    return fixtures_dir() + QStringLiteral("/spacy/pipelines/");
}

double max_deviation(const QJsonArray& expected, const std::vector<float>& rows, std::size_t n) {
    if (static_cast<std::size_t>(expected.size()) != n || n == 0)
        return INFINITY;
    const std::size_t width = rows.size() / n;
    double worst = 0;
    for (std::size_t r = 0; r < n; ++r) {
        const QJsonArray row = expected.at(static_cast<qsizetype>(r)).toArray();
        if (static_cast<std::size_t>(row.size()) != width)
            return INFINITY;
        for (std::size_t c = 0; c < width; ++c)
            worst = std::max(worst, std::fabs(row.at(c).toDouble() - rows[r * width + c]));
    }
    return worst;
}

// The entities of `doc` as (label, start, end) in the text's UTF-16 offsets, and the same of the case's
// `key` list.
using Spans = std::vector<std::tuple<QString, qsizetype, qsizetype>>;
Spans spans(const nlp::Doc& doc) {
    Spans out;
    for (const nlp::Entity& e : doc.ents)
        out.emplace_back(e.label, e.start, e.end);
    return out;
}
Spans expected_spans(const QJsonObject& c, const char* key) {
    const QString text = c.value("text").toString();
    Spans out;
    for (const QJsonValue& v : c.value(key).toArray()) {
        const QJsonObject e = v.toObject();
        out.emplace_back(e.value("label").toString(), utf16_offset(text, e.value("start_char").toInt()),
                         utf16_offset(text, e.value("end_char").toInt()));
    }
    return out;
}

// The number of token fields of `doc` that differ from the case (each reported).
int compare_tokens(const QJsonObject& c, const nlp::Doc& doc) {
    const QString text = c.value("text").toString();
    const QJsonArray tokens = c.value("tokens").toArray();
    EXPECT_EQ(doc.tokens.size(), static_cast<std::size_t>(tokens.size()));
    if (doc.tokens.size() != static_cast<std::size_t>(tokens.size()))
        return 1;
    // Entity marks per token from the document's entities.
    std::vector<QString> iob(doc.tokens.size(), QStringLiteral("O")), type(doc.tokens.size());
    for (const nlp::Entity& e : doc.ents) {
        for (qsizetype i = e.start_token; i < e.end_token; ++i) {
            iob[i] = i == e.start_token ? QStringLiteral("B") : QStringLiteral("I");
            type[i] = e.label;
        }
    }
    int wrong = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QJsonObject want = tokens.at(i).toObject();
        const nlp::Token& got = doc.tokens[i];
        const bool sent_start = got.sent_start == 1;
        const std::vector<std::pair<const char*, std::pair<QString, QString>>> fields = {
            {"text", {got.text(), want.value("text").toString()}},
            {"idx",
             {QString::number(got.idx), QString::number(utf16_offset(text, want.value("idx").toInt()))}},
            {"ws", {got.ws ? QStringLiteral(" ") : QString(), want.value("ws").toString()}},
            {"tag", {got.tag(), want.value("tag").toString()}},
            {"pos", {got.pos(), want.value("pos").toString()}},
            {"morph", {got.morph(), want.value("morph").toString()}},
            {"lemma", {got.lemma(), want.value("lemma").toString()}},
            {"dep", {got.dep(), want.value("dep").toString()}},
            {"head", {QString::number(got.head), QString::number(want.value("head").toInt())}},
            {"is_sent_start",
             {sent_start ? QStringLiteral("true") : QStringLiteral("false"),
              want.value("is_sent_start").toBool() ? QStringLiteral("true") : QStringLiteral("false")}},
            {"ent_iob", {iob[i], want.value("ent_iob").toString()}},
            {"ent_type", {type[i], want.value("ent_type").toString()}},
        };
        for (const auto& [field, values] : fields) {
            if (values.first != values.second) {
                ++wrong;
                ADD_FAILURE() << "token " << i << " '" << got.text().toStdString() << "' " << field
                              << ": got '" << values.first.toStdString() << "', want '"
                              << values.second.toStdString() << "'";
            }
        }
    }
    return wrong;
}

class FullPipeline : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(FullPipeline, EveryTokenAndEntityMatchesTheReference) {
    VELARION_REQUIRE_FIXTURES();
    const QString name = QString::fromLatin1(GetParam());
    const auto impl = nlp::PipelineImpl::load(pipelines_dir() + name);
    const auto cases = velarion::testing::fixture_pipeline_cases(name);
    ASSERT_EQ(cases.size(), 60u);
    int sentence_dependent = 0;
    for (const QJsonObject& c : cases) {
        const QString text = c.value("text").toString();
        SCOPED_TRACE(text.toStdString());
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            const nlp::Doc doc = impl->process(text, threads);
            EXPECT_EQ(compare_tokens(c, doc), 0);
            EXPECT_EQ(spans(doc), expected_spans(c, "ents"));
        }
        sentence_dependent += c.value("sent_starts_matter").toBool() ? 1 : 0;
    }
    EXPECT_GE(sentence_dependent, 5);
}

TEST_P(FullPipeline, TheNerAloneFindsTheEntitiesSentenceStartsWouldSplit) {
    VELARION_REQUIRE_FIXTURES();
    const QString name = QString::fromLatin1(GetParam());
    // The same folder with the parser disabled: no sentence starts reach the ner.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath(name);
    ASSERT_TRUE(velarion::testing::copy_tree(pipelines_dir() + name, dir));
    QFile cfg(dir + "/config.cfg");
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    QByteArray text_cfg = cfg.readAll();
    cfg.close();
    ASSERT_TRUE(text_cfg.contains("disabled = [\"senter\"]"));
    text_cfg.replace("disabled = [\"senter\"]", "disabled = [\"senter\",\"parser\"]");
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cfg.write(text_cfg);
    cfg.close();

    const auto with_parser = nlp::PipelineImpl::load(pipelines_dir() + name);
    const auto without_parser = nlp::PipelineImpl::load(dir);
    int differ = 0;
    for (const QJsonObject& c : velarion::testing::fixture_pipeline_cases(name)) {
        const QString text = c.value("text").toString();
        SCOPED_TRACE(text.toStdString());
        const Spans with = spans(with_parser->process(text, 1));
        const Spans without = spans(without_parser->process(text, 1));
        EXPECT_EQ(without, expected_spans(c, "ents_without_parser"));
        EXPECT_EQ(with != without, c.value("sent_starts_matter").toBool());
        differ += with != without ? 1 : 0;
    }
    EXPECT_GE(differ, 5);
}

TEST_P(FullPipeline, Tok2VecRowsMatchTheReference) {
    VELARION_REQUIRE_FIXTURES();
    const QString name = QString::fromLatin1(GetParam());
    const auto impl = nlp::PipelineImpl::load(pipelines_dir() + name);
    ASSERT_TRUE(impl->ner);
    for (const QJsonObject& c : velarion::testing::fixture_pipeline_cases(name)) {
        const QString text = c.value("text").toString();
        SCOPED_TRACE(text.toStdString());
        std::vector<nlp::TokenFeatures> features;
        const nlp::Doc doc = impl->tokenize(text, &features);
        EXPECT_LT(max_deviation(c.value("tok2vec").toArray(), impl->component_rows("tok2vec", features, 1),
                                features.size()),
                  1e-4);
        const auto a = impl->activations(text);
        EXPECT_LT(max_deviation(c.value("ner_tok2vec").toArray(), a.tok2vec, features.size()), 1e-4);
        EXPECT_LT(max_deviation(c.value("ner_projected").toArray(), a.projected, features.size()), 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FullPipeline, ::testing::Values("it_test_full", "en_test_full"),
                         [](const auto& info) { return std::string(info.param); });

namespace {

nlp::RowsFor rows_of(const std::vector<float>& rows, int width) {
    return [&rows, width](int first, int, std::vector<float>&) {
        return rows.data() + static_cast<std::size_t>(first) * width;
    };
}

} // namespace

TEST_P(FullPipeline, RowsComputedWindowByWindowGiveTheWholeDocumentsResults) {
    VELARION_REQUIRE_FIXTURES();
    const QString name = QString::fromLatin1(GetParam());
    const auto impl = nlp::PipelineImpl::load(pipelines_dir() + name);
    ASSERT_TRUE(impl->ner && impl->parser);
    QString text;
    for (int k = 0; k < 6; ++k)
        for (const QJsonObject& c : velarion::testing::fixture_pipeline_cases(name))
            text += c.value("text").toString() + QStringLiteral(" ");
    std::vector<nlp::TokenFeatures> features;
    impl->tokenize(text, &features);
    const int n = static_cast<int>(features.size());
    ASSERT_GT(n, 20 * nlp::kTokenBlock);
    const int whole = (n / nlp::kTokenBlock + 1) * nlp::kTokenBlock; // one window for everything
    const int small = nlp::kTokenBlock;

    // Any range of the tok2vec's rows, aligned or not, is the same slice of the whole document's.
    const std::vector<float> all = impl->tok2vec->forward(features, 1);
    const int w = impl->tok2vec->width();
    for (const auto& [first, last] : {std::pair{0, small}, std::pair{3 * small, 7 * small},
                                      std::pair{1000, 3001}, std::pair{n - 300, n}}) {
        const std::vector<float> part = impl->tok2vec->forward_range(features, first, last, 3);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + static_cast<std::ptrdiff_t>(first) * w,
                               all.begin() + static_cast<std::ptrdiff_t>(last) * w))
            << first << "-" << last;
    }
    // One scratch kept across calls, as the decoders keep it: a smaller range after a larger one, a range
    // at the document's end after one at its start, on one thread and on eight, every row is still the
    // whole document's (nothing left over from the call before shows through).
    std::vector<float> scratch;
    for (const auto& [first, last, threads] :
         {std::tuple{0, 4 * small, 8}, std::tuple{n - 300, n, 8}, std::tuple{small + 7, 2 * small, 1},
          std::tuple{0, 4 * small, 1}, std::tuple{5 * small, 5 * small + 1, 8}}) {
        const float* part =
            impl->tok2vec->forward_range(nlp::FeatureSource::of(features), first, last, threads, scratch);
        EXPECT_TRUE(std::equal(part, part + static_cast<std::ptrdiff_t>(last - first) * w,
                               all.begin() + static_cast<std::ptrdiff_t>(first) * w))
            << first << "-" << last << " on " << threads;
    }

    // The parser with one window and with windows of one block.
    const std::vector<float> shared = impl->component_rows("tok2vec", features, 1);
    const int shared_width = static_cast<int>(shared.size() / features.size());
    std::vector<float> trace_a, trace_b;
    const nlp::Parse a = impl->parser->parse(rows_of(shared, shared_width), n, 1, whole, &trace_a);
    const nlp::Parse b = impl->parser->parse(rows_of(shared, shared_width), n, 4, small, &trace_b);
    EXPECT_EQ(trace_a, trace_b); // every move's score, bit for bit
    EXPECT_GT(trace_a.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(a.heads, b.heads);
    EXPECT_EQ(a.deps, b.deps);
    EXPECT_EQ(a.sent_starts, b.sent_starts);
    EXPECT_GT(std::count(a.sent_starts.begin(), a.sent_starts.end(), 1), 60);

    // The ner, with and without sentence starts, likewise. Entities must cross the small windows' edges:
    // the text is shifted by a few leading words until some do.
    int crossing = 0;
    for (int shift : {0, 1, 2, 3, 5, 8, 13, 21}) {
        if (crossing > 0)
            break;
        std::vector<nlp::TokenFeatures> shifted;
        impl->tokenize(QStringLiteral("x ").repeated(shift) + text, &shifted);
        const std::vector<float> rows = impl->tok2vec->forward(shifted, 1);
        const std::vector<float> shared_rows = impl->component_rows("tok2vec", shifted, 1);
        const int m = static_cast<int>(shifted.size());
        const nlp::Parse parse = impl->parser->parse(rows_of(shared_rows, shared_width), m, 1, whole + small);
        for (const std::vector<signed char>* starts :
             {&parse.sent_starts, static_cast<const std::vector<signed char>*>(nullptr)}) {
            std::vector<float> trace_x, trace_y;
            const auto x = impl->ner->predict(rows_of(rows, w), shifted, 1, starts, whole + small, &trace_x);
            const auto y = impl->ner->predict(rows_of(rows, w), shifted, 4, starts, small, &trace_y);
            EXPECT_EQ(trace_x, trace_y); // every move's score, bit for bit
            EXPECT_EQ(trace_x.size(), static_cast<std::size_t>(m));
            // Three threads and windows of four blocks: a first window of three blocks, then windows whose
            // edges are neither the small nor the whole run's.
            std::vector<float> trace_z;
            const auto z = impl->ner->predict(rows_of(rows, w), shifted, 3, starts, 4 * small, &trace_z);
            EXPECT_EQ(trace_x, trace_z);
            ASSERT_EQ(x.size(), z.size());
            ASSERT_EQ(x.size(), y.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                EXPECT_EQ(x[i].start, y[i].start);
                EXPECT_EQ(x[i].end, y[i].end);
                EXPECT_EQ(x[i].label, y[i].label);
                crossing += x[i].start / small != (x[i].end - 1) / small ? 1 : 0;
            }
        }
    }
    EXPECT_GT(crossing, 0);
}

// A block whose inputs cannot be read fails the whole range, on one thread and on several, instead of
// leaving the blocks that read its rows waiting for them.
TEST(NlpTok2Vec, AFailingBlockFailsTheRangeWithoutHanging) {
    VELARION_REQUIRE_FIXTURES();
    const auto impl = nlp::PipelineImpl::load(pipelines_dir() + "it_test_ner_lg");
    QString text;
    while (text.size() < 30000)
        for (const QJsonObject& c : velarion::testing::fixture_pipeline_cases("it_test_ner_lg"))
            text += c.value("text").toString() + QStringLiteral(" ");
    std::vector<nlp::TokenFeatures> features;
    impl->tokenize(text, &features);
    const int n = static_cast<int>(features.size());
    ASSERT_GT(n, 6 * nlp::kTokenBlock);
    const nlp::FeatureSource good = nlp::FeatureSource::of(features);
    nlp::FeatureSource bad = good;
    bad.fill = [&good](int begin, int end, nlp::TokenFeatures* out) {
        if (begin <= 2 * nlp::kTokenBlock && 2 * nlp::kTokenBlock < end)
            throw std::runtime_error("unreadable block");
        good.fill(begin, end, out);
    };
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        std::vector<float> scratch;
        EXPECT_THROW(impl->tok2vec->forward_range(bad, 0, 5 * nlp::kTokenBlock, threads, scratch),
                     std::runtime_error);
        // The same scratch then serves a good run.
        const float* rows = impl->tok2vec->forward_range(good, 0, 5 * nlp::kTokenBlock, threads, scratch);
        const std::vector<float> expected =
            impl->tok2vec->forward_range(features, 0, 5 * nlp::kTokenBlock, 1);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rows));
    }
}

// A window whose tok2vec rows cannot be read fails the decoding, for the ner and the parser alike, whether
// its rows were to be made ahead on a pool thread or on the caller's; nothing is left waiting.
TEST(NlpDecoders, AWindowWhoseRowsCannotBeMadeFailsTheDecoding) {
    VELARION_REQUIRE_FIXTURES();
    const auto impl = nlp::PipelineImpl::load(pipelines_dir() + "en_test_full");
    ASSERT_TRUE(impl->ner && impl->parser);
    QString text;
    while (text.size() < 30000)
        for (const QJsonObject& c : velarion::testing::fixture_pipeline_cases("en_test_full"))
            text += c.value("text").toString() + QStringLiteral(" ");
    std::vector<nlp::TokenFeatures> features;
    impl->tokenize(text, &features);
    const int n = static_cast<int>(features.size());
    ASSERT_GT(n, 6 * nlp::kTokenBlock);
    const std::vector<float> ner_rows = impl->tok2vec->forward(features, 1);
    const std::vector<float> parser_rows = impl->component_rows("tok2vec", features, 1);
    const auto failing_from = [](const std::vector<float>& rows, int width, int bad) -> nlp::RowsFor {
        return [&rows, width, bad](int first, int last, std::vector<float>&) -> const float* {
            if (first <= bad && bad < last)
                throw std::runtime_error("unreadable rows");
            return rows.data() + static_cast<std::size_t>(first) * width;
        };
    };
    const int ner_width = impl->tok2vec->width();
    const int parser_width = static_cast<int>(parser_rows.size() / features.size());
    // The first window is made on the caller's thread, the next ones ahead.
    for (const int bad : {0, 3 * nlp::kTokenBlock}) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "token " << bad << ", " << threads << " threads");
            EXPECT_THROW(impl->ner->predict(failing_from(ner_rows, ner_width, bad), features, threads,
                                            nullptr, nlp::kTokenBlock),
                         std::runtime_error);
            EXPECT_THROW(impl->parser->parse(failing_from(parser_rows, parser_width, bad), n, threads,
                                             nlp::kTokenBlock),
                         std::runtime_error);
        }
    }
}
