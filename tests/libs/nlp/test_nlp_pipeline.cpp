// The fixture pipelines against the reference's outputs: tokens, entities with labels and spans, the tok2vec
// rows the ner reads and their projection.

#include "src/pipeline_impl.h"

#include "nlp/pipeline.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

using velarion::testing::fixtures_dir;
using velarion::testing::utf16_offset;

namespace {

QString pipelines_dir() {
    return fixtures_dir() + QStringLiteral("/spacy/pipelines/");
}

double max_deviation(const QJsonArray& expected, const std::vector<float>& rows, int width, std::size_t n) {
    if (static_cast<std::size_t>(expected.size()) != n)
        return INFINITY;
    double worst = 0;
    for (std::size_t r = 0; r < n; ++r) {
        const QJsonArray row = expected.at(static_cast<qsizetype>(r)).toArray();
        if (row.size() != width)
            return INFINITY;
        for (int c = 0; c < width; ++c)
            worst = std::max(worst, std::fabs(row.at(c).toDouble() - rows[r * width + c]));
    }
    return worst;
}

class FixturePipeline : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(FixturePipeline, ReproducesTheReference) {
    VELARION_REQUIRE_FIXTURES();
    const QString name = QString::fromLatin1(GetParam());
    const auto impl = nlp::PipelineImpl::load(pipelines_dir() + name);
    ASSERT_TRUE(impl->ner);
    const auto cases = velarion::testing::fixture_pipeline_cases(name);
    ASSERT_FALSE(cases.empty());
    double worst_tok2vec = 0, worst_projected = 0;
    int with_entities = 0;
    for (const QJsonObject& c : cases) {
        const QString text = c.value("text").toString();
        SCOPED_TRACE(text.toStdString());
        const nlp::Doc doc = impl->process(text, 1);

        QStringList tokens;
        for (const nlp::Token& t : doc.tokens)
            tokens << t.text();
        QStringList expected_tokens;
        for (const QJsonValue& t : c.value("tokens").toArray())
            expected_tokens << t.toString();
        EXPECT_EQ(tokens, expected_tokens);

        const QJsonArray ents = c.value("ents").toArray();
        with_entities += ents.isEmpty() ? 0 : 1;
        ASSERT_EQ(doc.ents.size(), static_cast<std::size_t>(ents.size()));
        for (qsizetype i = 0; i < ents.size(); ++i) {
            const QJsonObject e = ents.at(i).toObject();
            const nlp::Entity& got = doc.ents[i];
            EXPECT_EQ(got.label, e.value("label").toString());
            EXPECT_EQ(got.start, utf16_offset(text, e.value("start_char").toInt()));
            EXPECT_EQ(got.end, utf16_offset(text, e.value("end_char").toInt()));
            EXPECT_EQ(text.mid(got.start, got.end - got.start), e.value("text").toString());
        }

        if (c.contains("norms")) {
            QStringList norms;
            for (const nlp::Token& t : doc.tokens)
                norms << t.norm();
            QStringList expected_norms;
            for (const QJsonValue& t : c.value("norms").toArray())
                expected_norms << t.toString();
            EXPECT_EQ(norms, expected_norms);
        }

        const auto a = impl->activations(text);
        const double d1 =
            max_deviation(c.value("tok2vec").toArray(), a.tok2vec, a.tok2vec_width, a.doc.tokens.size());
        const double d2 =
            max_deviation(c.value("projected").toArray(), a.projected, a.hidden, a.doc.tokens.size());
        EXPECT_LT(d1, 1e-4);
        EXPECT_LT(d2, 1e-4);
        worst_tok2vec = std::max(worst_tok2vec, d1);
        worst_projected = std::max(worst_projected, d2);
    }
    EXPECT_GT(with_entities, 0);
    RecordProperty("max_tok2vec_deviation", std::to_string(worst_tok2vec));
    RecordProperty("max_projected_deviation", std::to_string(worst_projected));
    std::printf("%s: %zu cases, max deviation tok2vec %.3g, projected %.3g\n", GetParam(), cases.size(),
                worst_tok2vec, worst_projected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixturePipeline,
                         ::testing::Values("it_test_ner_sm", "it_test_ner_lg", "en_test_ner_listener"),
                         [](const auto& info) { return std::string(info.param); });

TEST(NlpPipeline, PublicApiOffsetsAreUtf16) {
    VELARION_REQUIRE_FIXTURES();
    const auto p = nlp::Pipeline::load(pipelines_dir() + "it_test_ner_sm");
    EXPECT_EQ(p->lang(), "it");
    EXPECT_EQ(p->name(), "it_test_ner_sm");
    EXPECT_EQ(p->version(), "0.0.1");
    EXPECT_TRUE(p->has_ner());
    EXPECT_EQ(p->ner_labels(), QStringList({"LOC", "ORG", "PER"}));
    const QString text = QString::fromUtf8("Testo con emoji 🙂 prima di Marco Costa a Venezia.");
    const nlp::Doc doc = p->process(text);
    ASSERT_EQ(doc.ents.size(), 2u);
    EXPECT_EQ(text.mid(doc.ents[0].start, doc.ents[0].end - doc.ents[0].start), "Marco Costa");
    EXPECT_EQ(doc.ents[0].start, 28); // 27 code points, one of them two UTF-16 units
    EXPECT_EQ(doc.tokens[doc.ents[1].start_token].text(), "Venezia");
    EXPECT_EQ(doc.ents[1].end_token, doc.ents[1].start_token + 1);
}

// One case per pipeline: each is a long text through the whole pipeline twice, slow under the sanitizers.
class NlpPipelineThreads : public ::testing::TestWithParam<const char*> {};

TEST_P(NlpPipelineThreads, DoNotChangeResults) {
    VELARION_REQUIRE_FIXTURES();
    const char* name = GetParam();
    const auto impl = nlp::PipelineImpl::load(pipelines_dir() + name);
    QString text;
    const auto cases = velarion::testing::fixture_pipeline_cases(name);
    // Line breaks followed by a character Python counts as whitespace and Qt does not (U+001C) must
    // not become cut points of the parallel tokenizer.
    // The full pipelines' parser is the slow part under the sanitizers: a shorter text still makes
    // several pieces.
    const qsizetype size = std::string_view(name).ends_with("_full") ? 40000 : 80000;
    int k = 0;
    while (text.size() < size) {
        for (const QJsonObject& c : cases) {
            text += c.value("text").toString() + QStringLiteral(" ");
            if (++k % 3 == 0)
                text += QStringLiteral("\n\u001c");
        }
        text += QStringLiteral("\n\n");
    }
    const nlp::Doc one = impl->process(text, 1);
    const nlp::Doc many = impl->process(text, 8);
    ASSERT_GT(one.tokens.size(), 4u * nlp::kTokenBlock);
    ASSERT_EQ(one.tokens.size(), many.tokens.size());
    for (std::size_t i = 0; i < one.tokens.size(); ++i) {
        ASSERT_EQ(one.tokens[i].idx, many.tokens[i].idx);
        ASSERT_EQ(one.tokens[i].text(), many.tokens[i].text());
        ASSERT_EQ(one.tokens[i].ws, many.tokens[i].ws);
        ASSERT_EQ(one.tokens[i].norm(), many.tokens[i].norm());
        ASSERT_EQ(one.tokens[i].tag(), many.tokens[i].tag());
        ASSERT_EQ(one.tokens[i].pos(), many.tokens[i].pos());
        ASSERT_EQ(one.tokens[i].morph(), many.tokens[i].morph());
        ASSERT_EQ(one.tokens[i].lemma(), many.tokens[i].lemma());
        ASSERT_EQ(one.tokens[i].head, many.tokens[i].head);
        ASSERT_EQ(one.tokens[i].dep(), many.tokens[i].dep());
        ASSERT_EQ(one.tokens[i].sent_start, many.tokens[i].sent_start);
    }
    ASSERT_EQ(one.ents.size(), many.ents.size());
    for (std::size_t i = 0; i < one.ents.size(); ++i) {
        EXPECT_EQ(one.ents[i].label, many.ents[i].label);
        EXPECT_EQ(one.ents[i].start, many.ents[i].start);
        EXPECT_EQ(one.ents[i].end, many.ents[i].end);
    }
    std::vector<nlp::TokenFeatures> features;
    impl->tokenize(text, &features);
    EXPECT_EQ(features.size(), one.tokens.size());
    EXPECT_EQ(impl->tok2vec->forward(features, 1), impl->tok2vec->forward(features, 7));
}

INSTANTIATE_TEST_SUITE_P(Pipelines, NlpPipelineThreads,
                         ::testing::Values("it_test_ner_lg", "en_test_ner_listener", "it_test_full",
                                           "en_test_full"),
                         [](const auto& info) { return std::string(info.param); });

TEST(NlpPipeline, ParallelTokenizingMatchesOneThreadAcrossHostileLineBreaks) {
    VELARION_REQUIRE_FIXTURES();
    const auto impl = nlp::PipelineImpl::load(pipelines_dir() + "it_test_ner_lg");
    QStringList words;
    for (const QJsonObject& c : velarion::testing::fixture_pipeline_cases("it_test_ner_lg"))
        words << c.value("text").toString().split(u' ', Qt::SkipEmptyParts);
    ASSERT_FALSE(words.isEmpty());
    // The strings of a document's table, in no particular order.
    const auto table = [](const nlp::Doc& doc) {
        QStringList all;
        if (!doc.tokens.empty()) {
            const nlp::TokenStrings& strings = *doc.tokens.front().strings();
            for (std::size_t id = 0; id < strings.size(); ++id)
                all << strings.at(static_cast<std::uint32_t>(id));
        }
        all.sort();
        return all;
    };
    // After a line break, characters Python counts as whitespace (and some Qt does not): a cut before them
    // would split a whitespace token the whole text keeps in one piece. Then plain text and runs of blanks,
    // and line breaks where a cut is allowed only after the last of the run.
    const QStringList after_break = {"\u001c", "\u001d", "\u001e", "\u001f",   "\u0085", "\u00a0",
                                     "\u2028", "\u3000", "\t",     " ",        "\r",     "\n",
                                     "\v",     "\f",     "\n\n\n", " \u001c\n"};
    QString text;
    qsizetype w = 0;
    for (int line = 0; text.size() < 20 * 16384; ++line) {
        for (int k = 0; k < 9; ++k)
            text += words[w++ % words.size()] + (k % 4 == 3 ? QStringLiteral("  ") : QStringLiteral(" "));
        text += QStringLiteral("Dott.\n");
        // Mostly lines whose break may not be cut; one in 40 starts with a word.
        text += line % 40 == 39 ? words[w++ % words.size()] : after_break[line % after_break.size()];
    }
    std::vector<nlp::TokenFeatures> one_features;
    const nlp::Doc one = impl->tokenize(text, &one_features);
    ASSERT_EQ(one_features.size(), one.tokens.size());
    const QStringList one_table = table(one);
    // One wave of pieces for the whole text, then waves of a few pieces each (five waves of this text),
    // each joined to the document before the next is tokenized.
    for (const qsizetype wave : {nlp::kTokenizeWave, qsizetype{4 * 16384}})
        for (const int threads : {2, 3, 8, 16}) {
            SCOPED_TRACE(testing::Message() << "wave " << wave << ", threads " << threads);
            impl->tokenize_wave = wave;
            std::vector<nlp::TokenFeatures> features;
            const nlp::Doc many = impl->tokenize_parallel(text, features, threads);
            EXPECT_EQ(many.text, text);
            ASSERT_EQ(many.tokens.size(), one.tokens.size());
            EXPECT_EQ(table(many), one_table);
            for (const nlp::Token& t : many.tokens)
                ASSERT_EQ(t.strings(), many.tokens.front().strings());
            ASSERT_EQ(features.size(), one_features.size());
            for (std::size_t i = 0; i < one.tokens.size(); ++i) {
                const nlp::Token& a = one.tokens[i];
                const nlp::Token& b = many.tokens[i];
                ASSERT_EQ(a.idx, b.idx) << i;
                ASSERT_EQ(a.text(), b.text()) << i;
                ASSERT_EQ(a.ws, b.ws) << i;
                ASSERT_EQ(a.norm(), b.norm()) << i;
                ASSERT_EQ(a.lemma(), b.lemma()) << i;
                ASSERT_EQ(a.head, b.head) << i;
                ASSERT_EQ(a.sent_start, b.sent_start) << i;
                const nlp::TokenFeatures& f = one_features[i];
                const nlp::TokenFeatures& g = features[i];
                ASSERT_TRUE(f.orth == g.orth && f.lower == g.lower && f.norm == g.norm &&
                            f.shape == g.shape && f.prefix == g.prefix && f.suffix == g.suffix &&
                            f.spacy == g.spacy && f.is_space == g.is_space)
                    << i;
            }
        }
    // One thread in blocks, down to a block at every line break where a cut is allowed: the same tokens,
    // features and strings as the whole text in one block.
    for (const qsizetype block : {qsizetype{1}, qsizetype{1000}, qsizetype{3 * 16384}}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        std::vector<nlp::TokenFeatures> features;
        const nlp::Doc blocks = nlp::make_doc(*impl->tokenizer, *impl->vocab, text, &features, block);
        ASSERT_EQ(blocks.tokens.size(), one.tokens.size());
        ASSERT_EQ(features.size(), one_features.size());
        EXPECT_EQ(table(blocks), one_table);
        for (std::size_t i = 0; i < one.tokens.size(); ++i) {
            const nlp::Token& a = one.tokens[i];
            const nlp::Token& b = blocks.tokens[i];
            ASSERT_TRUE(a.idx == b.idx && a.text() == b.text() && a.ws == b.ws && a.norm() == b.norm() &&
                        a.lemma() == b.lemma() && a.head == b.head && a.sent_start == b.sent_start)
                << i;
            const nlp::TokenFeatures& f = one_features[i];
            const nlp::TokenFeatures& g = features[i];
            ASSERT_TRUE(f.orth == g.orth && f.lower == g.lower && f.norm == g.norm && f.shape == g.shape &&
                        f.prefix == g.prefix && f.suffix == g.suffix && f.spacy == g.spacy &&
                        f.is_space == g.is_space)
                << i;
        }
    }
}

// Every annotation of two runs over the same text, token by token and entity by entity.
void expect_same_docs(const nlp::Doc& a, const nlp::Doc& b) {
    ASSERT_EQ(a.tokens.size(), b.tokens.size());
    for (std::size_t i = 0; i < a.tokens.size(); ++i) {
        const nlp::Token& x = a.tokens[i];
        const nlp::Token& y = b.tokens[i];
        ASSERT_EQ(x.idx, y.idx) << i;
        ASSERT_EQ(x.text(), y.text()) << i;
        ASSERT_EQ(x.norm(), y.norm()) << i;
        ASSERT_EQ(x.tag(), y.tag()) << i;
        ASSERT_EQ(x.pos(), y.pos()) << i;
        ASSERT_EQ(x.morph(), y.morph()) << i;
        ASSERT_EQ(x.lemma(), y.lemma()) << i;
        ASSERT_EQ(x.head, y.head) << i;
        ASSERT_EQ(x.dep(), y.dep()) << i;
        ASSERT_EQ(x.sent_start, y.sent_start) << i;
    }
    ASSERT_EQ(a.ents.size(), b.ents.size());
    for (std::size_t i = 0; i < a.ents.size(); ++i) {
        EXPECT_EQ(a.ents[i].label, b.ents[i].label);
        EXPECT_EQ(a.ents[i].start_token, b.ents[i].start_token);
        EXPECT_EQ(a.ents[i].end_token, b.ents[i].end_token);
    }
}

// A long document's listeners read the shared tok2vec rows window by window, and the decoders hold a
// window of precomputed rows at a time: with windows of one block, and no document short enough to keep
// the shared rows whole, every token and entity is the one the whole-document run gives.
TEST(NlpPipeline, WindowedRowsGiveTheWholeDocumentResults) {
    VELARION_REQUIRE_FIXTURES();
    // A shared tok2vec with tagger, morphologizer, parser and ner listening; a ner listening alone; a ner
    // with its own tok2vec.
    for (const char* name : {"it_test_full", "en_test_ner_listener", "it_test_ner_lg"}) {
        SCOPED_TRACE(name);
        const auto whole = nlp::PipelineImpl::load(pipelines_dir() + name);
        auto windowed = nlp::PipelineImpl::load(pipelines_dir() + name);
        windowed->row_window = nlp::kTokenBlock;
        windowed->whole_rows_limit = 0;
        QString text;
        const auto cases = velarion::testing::fixture_pipeline_cases(name);
        ASSERT_FALSE(cases.empty());
        while (text.size() < 9000) {
            for (const QJsonObject& c : cases)
                text += c.value("text").toString() + QStringLiteral(" ");
            text += QStringLiteral("\n");
        }
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const nlp::Doc a = whole->process(text, threads);
            ASSERT_GT(a.tokens.size(), 5u * nlp::kTokenBlock);
            ASSERT_FALSE(a.ents.empty());
            expect_same_docs(a, windowed->process(text, threads));
        }
    }
}

// The windows the decoders split a text into: they cover it in order, every bound inside the text is a
// block boundary, none is longer than the window; with several threads the first is a block per thread,
// the last at most as long and the ones between differ by at most a block.
TEST(NlpNer, DecoderWindowsCoverTheTextInEvenWholeBlocks) {
    constexpr int B = nlp::kTokenBlock;
    const struct {
        int n, window, threads;
    } cases[] = {{1, B, 1},
                 {B, B, 4},
                 {5 * B + 3, B, 1},
                 {5 * B + 3, B, 4},
                 {9 * B, 4 * B, 3},
                 {9 * B + 1, 4 * B, 3},
                 {17 * B + 5, 4 * B, 3},
                 {8 * B + 1, 8 * B, 8},
                 {16 * B + 7, 8 * B, 8},
                 {99160, 64 * B, 8},
                 {99160, 16 * B, 1},
                 {20 * B, 16 * B, 2},
                 {3 * B, 16 * B, 8},
                 {1000, 100, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " tokens, window " << c.window << ", " << c.threads);
        const std::vector<int> b = nlp::decoder_windows(c.n, c.window, c.threads);
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(b.front(), 0);
        EXPECT_EQ(b.back(), c.n);
        for (std::size_t k = 1; k < b.size(); ++k) {
            EXPECT_GT(b[k], b[k - 1]);
            EXPECT_LE(b[k] - b[k - 1], c.window);
            if (k + 1 < b.size() && c.window % B == 0) {
                EXPECT_EQ(b[k] % B, 0) << b[k];
            }
        }
        const std::size_t windows = b.size() - 1;
        const int expected_windows_at_least = (c.n + c.window - 1) / c.window;
        EXPECT_GE(static_cast<int>(windows), expected_windows_at_least);
        if (c.threads == 1 || c.n <= c.window || c.window % B != 0) {
            // Whole windows and the rest.
            EXPECT_EQ(static_cast<int>(windows), expected_windows_at_least);
            continue;
        }
        const int edge = std::min(c.window, c.threads * B);
        EXPECT_EQ(b[1], edge);
        const int last = b.back() - b[b.size() - 2];
        EXPECT_LE(last, edge);
        if (windows > 2) {
            EXPECT_GT(last, edge - B);
            int shortest = c.n, longest = 0;
            for (std::size_t k = 2; k + 1 < b.size(); ++k) {
                shortest = std::min(shortest, b[k] - b[k - 1]);
                longest = std::max(longest, b[k] - b[k - 1]);
            }
            EXPECT_LE(longest - shortest, B);
            // As few windows between the edges as the window allows.
            const int middle = b[b.size() - 2] - edge;
            EXPECT_EQ(static_cast<int>(windows) - 2, (middle + c.window - 1) / c.window);
        }
    }
}

// The window a run holds grows with its threads from one thread's, within bounds, in whole blocks.
TEST(NlpPipeline, RowWindowGrowsWithTheThreadsWithinBounds) {
    EXPECT_EQ(nlp::row_window_for(1), nlp::kRowWindow);
    EXPECT_EQ(nlp::row_window_for(0), nlp::kRowWindow);
    int previous = 0;
    for (int threads = 1; threads <= 64; ++threads) {
        const int w = nlp::row_window_for(threads);
        EXPECT_EQ(w % nlp::kTokenBlock, 0) << threads;
        EXPECT_GE(w, previous) << threads;
        EXPECT_GE(w, nlp::kRowWindow) << threads;
        EXPECT_LE(w, nlp::kMaxRowWindow) << threads;
        EXPECT_GE(w, std::min(threads * nlp::kWindowPerThread, nlp::kMaxRowWindow)) << threads;
        previous = w;
    }
    EXPECT_GT(nlp::row_window_for(8), nlp::kRowWindow);
}

// With the window left to the run, a run on three threads holds larger windows than one on one thread
// (a first and a last window of a block per thread and even ones between): its results are the one-thread
// run's on a text of several such windows.
TEST(NlpPipeline, WindowsSizedByTheThreadsGiveTheOneThreadResults) {
    VELARION_REQUIRE_FIXTURES();
    const auto impl = nlp::PipelineImpl::load(pipelines_dir() + "it_test_ner_sm");
    ASSERT_EQ(impl->row_window, 0);
    QString text;
    const auto cases = velarion::testing::fixture_pipeline_cases("it_test_ner_sm");
    ASSERT_FALSE(cases.empty());
    while (text.size() < 45000) {
        for (const QJsonObject& c : cases)
            text += c.value("text").toString() + QStringLiteral(" ");
        text += QStringLiteral("\n");
    }
    constexpr int threads = 3;
    ASSERT_GT(nlp::row_window_for(threads), nlp::row_window_for(1));
    const nlp::Doc one = impl->process(text, 1);
    ASSERT_FALSE(one.ents.empty());
    // Longer than one of the three threads' windows and both short ones, so that first, middle and last
    // windows all occur, and the middle ones end where the one-thread run's do not.
    ASSERT_GT(one.tokens.size(), nlp::row_window_for(threads) + 2u * nlp::kTokenBlock * threads);
    expect_same_docs(one, impl->process(text, threads));
}

// A token's strings are held once per document; copies share them, setting one changes only that token,
// and tokens stay readable after their document is gone.
TEST(NlpToken, StringsAreSharedPerDocumentAndOutliveIt) {
    VELARION_REQUIRE_FIXTURES();
    const auto p = nlp::Pipeline::load(pipelines_dir() + "it_test_full");
    std::vector<nlp::Token> tokens = p->process(QStringLiteral("Il gatto dorme. Il gatto mangia.")).tokens;
    ASSERT_EQ(tokens.size(), 8u);
    EXPECT_EQ(tokens[0].text(), "Il");
    EXPECT_EQ(tokens[0].end(), 2);
    EXPECT_EQ(tokens[0].strings(), tokens[7].strings());                       // one table for the document
    EXPECT_EQ(tokens[1].id(nlp::Token::Text), tokens[5].id(nlp::Token::Text)); // "gatto" held once
    EXPECT_EQ(tokens[1].id(nlp::Token::Lemma), tokens[5].id(nlp::Token::Lemma));
    nlp::Token copy = tokens[1];
    copy.set_lemma(QStringLiteral("micio"));
    EXPECT_EQ(copy.lemma(), "micio");
    EXPECT_EQ(tokens[1].lemma(), tokens[5].lemma());
    EXPECT_NE(tokens[1].lemma(), "micio");
    copy.set_tag(copy.text()); // a string of the same table
    EXPECT_EQ(copy.tag(), "gatto");

    nlp::Token blank;
    EXPECT_TRUE(blank.text().isEmpty());
    EXPECT_TRUE(blank.lemma().isEmpty());
    blank.set_text(QStringLiteral("casa"));
    EXPECT_EQ(blank.text(), "casa");
    EXPECT_EQ(blank.end(), 4);
}

TEST(NlpPipeline, EmptyAndBlankTexts) {
    VELARION_REQUIRE_FIXTURES();
    const auto p = nlp::Pipeline::load(pipelines_dir() + "en_test_ner_listener");
    EXPECT_TRUE(p->process(QString()).tokens.empty());
    const nlp::Doc blank = p->process(QStringLiteral("   \n\n  "));
    EXPECT_TRUE(blank.ents.empty());
    for (const nlp::Token& t : blank.tokens)
        EXPECT_TRUE(t.is_space);
}
