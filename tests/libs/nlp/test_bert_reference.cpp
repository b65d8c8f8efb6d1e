// The BERT runtime against the reference outputs of the tiny multilingual NER model: pieces, ids and
// offsets of every case, the embeddings and last hidden states where recorded, the logits and the "simple"
// aggregation's entity groups.

#include "nlp/bert.h"

#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using nlp::bert::Model;

QString fixture_dir() {
    return velarion::testing::fixtures_dir() + QStringLiteral("/bert");
}

std::vector<QJsonObject> load_cases() {
    return velarion::testing::read_json_lines(fixture_dir() + QStringLiteral("/tiny_wikineural.cases.jsonl"));
}

// QString (UTF-16) offset → code point offset.
qsizetype cp_offset(const QString& s, qsizetype utf16) {
    // Converts the prefix to UTF-32 and counts it, so a character that takes two UTF-16 units
    // counts once: in "a😀b" the offset 3, just after the emoji, becomes 2. The offset must lie
    // within the string, its end included.
    return QStringView(s).first(utf16).toUcs4().size();
}

std::shared_ptr<const Model> tiny_model() {
    // Loaded at the first call and kept until the process ends, so the tests share one model
    // instead of reading it again for each test.
    static std::shared_ptr<const Model> model =
        Model::load(fixture_dir() + QStringLiteral("/tiny_wikineural"));
    return model;
}

// Flattens the reference rows and compares them with consecutive values of `got` from `offset` on.
// Values of `got` left over after the last row are not looked at, so callers that need equal
// lengths check the size themselves.
void expect_close(const std::vector<float>& got, std::size_t offset, const QJsonArray& rows, double tol,
                  const std::string& what) {
    std::size_t at = offset;
    double worst = 0.0;
    for (const QJsonValue& row : rows)
        for (const QJsonValue& v : row.toArray()) {
            // Stops before reading past the end. The assertion returns from this helper only; the
            // calling test goes on.
            ASSERT_LT(at, got.size()) << what;
            worst = std::max(worst, std::abs(static_cast<double>(got[at++]) - v.toDouble()));
        }
    // One expectation on the largest difference, so a bad case reports a single failure rather
    // than one for each value.
    EXPECT_LT(worst, tol) << what;
}

class BertReference : public ::testing::Test {
protected:
    void SetUp() override {
        VELARION_REQUIRE_FIXTURES();
        cases_ = load_cases();
        // A fatal failure here keeps the test body from running. The tests loop over the cases,
        // and with too few of them they could pass having checked little or nothing.
        ASSERT_EQ(cases_.size(), 62u);
    }
    std::vector<QJsonObject> cases_;
};

TEST_F(BertReference, PiecesIdsAndOffsetsMatchOnEveryCase) {
    const auto model = tiny_model();
    // Two positions of the window belong to [CLS] and [SEP], so 128 leaves 126 for pieces of the
    // text.
    const int span = model->window_length() - 2;
    ASSERT_EQ(model->window_length(), 128);
    for (const QJsonObject& c : cases_) {
        const std::string id = c.value("id").toString().toStdString();
        const QString text = c.value("text").toString();
        const nlp::bert::Encoding enc = model->tokenizer().encode(text, span);
        std::vector<int> want_ids;
        for (const QJsonValue& v : c.value("input_ids").toArray())
            want_ids.push_back(v.toInt());
        EXPECT_EQ(enc.ids, want_ids) << id;
        // The encoder counts the pieces of the text alone, the reference counts the two special
        // tokens too.
        EXPECT_EQ(enc.pieces_without_truncation + 2, c.value("num_tokens_without_truncation").toInt()) << id;
        const QJsonArray offsets = c.value("offsets").toArray();
        // Must be fatal: the loop below indexes the encoder's vectors by the reference's count.
        ASSERT_EQ(enc.starts.size(), static_cast<std::size_t>(offsets.size())) << id;
        const QJsonArray tokens = c.value("tokens").toArray();
        for (qsizetype i = 0; i < offsets.size(); ++i) {
            const QJsonArray o = offsets[i].toArray();
            // The reference counts code points and the encoder UTF-16 units; the two drift apart
            // after the first astral character, hence the conversion.
            EXPECT_EQ(cp_offset(text, enc.starts[static_cast<std::size_t>(i)]), o[0].toInt())
                << id << " piece " << i;
            EXPECT_EQ(cp_offset(text, enc.ends[static_cast<std::size_t>(i)]), o[1].toInt())
                << id << " piece " << i;
            EXPECT_EQ(model->tokenizer().token(enc.ids[static_cast<std::size_t>(i)]), tokens[i].toString())
                << id << " piece " << i;
        }
    }
}

TEST_F(BertReference, EmbeddingsHiddenStatesAndLogitsMatch) {
    const auto model = tiny_model();
    int traced = 0;
    for (const QJsonObject& c : cases_) {
        const std::string id = c.value("id").toString().toStdString();
        std::vector<int> ids;
        for (const QJsonValue& v : c.value("input_ids").toArray())
            ids.push_back(v.toInt());
        nlp::bert::Trace trace;
        // The ids come from the reference, not from the tokenizer, so a tokenizer error cannot
        // show up here as a wrong logit.
        const std::vector<float> logits = model->forward(ids, {.threads = 1}, &trace);
        // Nine values per id, row after row: 10 ids give 90 floats. Checked first because the
        // comparison below ignores surplus values.
        ASSERT_EQ(logits.size(), ids.size() * 9) << id;
        expect_close(logits, 0, c.value("logits").toArray(), 1e-4, id + " logits");
        if (c.contains("hidden_states")) {
            ++traced;
            expect_close(trace.embedding_output, 0, c.value("embedding_output").toArray(), 1e-4,
                         id + " embedding output");
            expect_close(trace.hidden_states, 0, c.value("hidden_states").toArray(), 1e-4,
                         id + " hidden states");
        }
    }
    // Only some cases record the inner states. Without this count, a fixture that lost them would
    // skip those comparisons unnoticed.
    EXPECT_EQ(traced, 10);
}

TEST_F(BertReference, ThreadCountDoesNotChangeTheLogits) {
    const auto model = tiny_model();
    for (const QJsonObject& c : cases_) {
        std::vector<int> ids;
        for (const QJsonValue& v : c.value("input_ids").toArray())
            ids.push_back(v.toInt());
        // Compares the floats with ==, without a tolerance: splitting the work must not change
        // even the rounding.
        EXPECT_EQ(model->forward(ids, {.threads = 1}), model->forward(ids, {.threads = 4}))
            << c.value("id").toString().toStdString();
    }
}

TEST_F(BertReference, EntityGroupsMatchWithTheReferenceTruncation) {
    const auto model = tiny_model();
    for (const QJsonObject& c : cases_) {
        const std::string id = c.value("id").toString().toStdString();
        const QString text = c.value("text").toString();
        nlp::bert::RunOptions opt;
        // Cuts the text to one window as the reference did, which is why even the long case must
        // report a single window.
        opt.truncate = true;
        const nlp::bert::Output out = model->run(text, opt);
        EXPECT_EQ(out.windows, 1) << id;
        const QJsonArray want = c.value("entities").toArray();
        // Fatal, since the loop reads `out.entities` by the reference's indices.
        ASSERT_EQ(out.entities.size(), static_cast<std::size_t>(want.size())) << id;
        for (qsizetype i = 0; i < want.size(); ++i) {
            const QJsonObject w = want[i].toObject();
            const nlp::bert::EntityGroup& g = out.entities[static_cast<std::size_t>(i)];
            EXPECT_EQ(g.entity_group, w.value("entity_group").toString()) << id << " entity " << i;
            EXPECT_EQ(cp_offset(text, g.start), w.value("start").toInt()) << id << " entity " << i;
            EXPECT_EQ(cp_offset(text, g.end), w.value("end").toInt()) << id << " entity " << i;
            EXPECT_EQ(g.word, w.value("word").toString()) << id << " entity " << i;
            EXPECT_NEAR(g.score, w.value("score").toDouble(), 1e-4) << id << " entity " << i;
        }
    }
}

// Without truncation a short text runs in one window and gives the reference's result; the long case runs
// in several windows, scores every piece, and keeps the reference's groups in the part the first window
// alone decides.
TEST_F(BertReference, WindowsCoverTheLongCase) {
    const auto model = tiny_model();
    for (const QJsonObject& c : cases_) {
        const std::string id = c.value("id").toString().toStdString();
        const QString text = c.value("text").toString();
        const nlp::bert::Output out = model->run(text);
        if (!c.value("truncated").toBool()) {
            EXPECT_EQ(out.windows, 1) << id;
            // Only the number of groups is compared here; their contents are checked by the
            // truncating test above.
            EXPECT_EQ(out.entities.size(), static_cast<std::size_t>(c.value("entities").toArray().size()))
                << id;
            continue;
        }
        // The checks from here on are written for this one case; another truncated case in the
        // fixture fails here.
        EXPECT_EQ(id, "long_01");
        const int pieces = c.value("num_tokens_without_truncation").toInt() - 2;
        // The encoding holds the whole text between one [CLS] and one [SEP], although the model
        // ran in two windows.
        EXPECT_EQ(out.encoding.ids.size(), static_cast<std::size_t>(pieces + 2));
        EXPECT_EQ(out.windows, 2);
        // The last piece ends with the text (its final full stop).
        EXPECT_EQ(cp_offset(text, out.encoding.ends[out.encoding.ends.size() - 2]), text.toUcs4().size());
        // Pieces before the first overlap come from the first window alone, as in the reference.
        const int span = model->window_length() - 2;
        // With a span of 126 a quarter is 31 in integer division, so the overlap is taken to start
        // at 95.
        const int overlap_start = span - span / 4;
        // Compares the first 95 / 2 + 1 = 48 rows, [CLS] and 47 pieces, which stays well short of
        // the overlap. The remaining logits are left unchecked.
        expect_close(out.logits, 0,
                     QJsonArray::fromVariantList(
                         c.value("logits").toArray().toVariantList().mid(0, overlap_start / 2 + 1)),
                     1e-4, "long_01 first window");
        qsizetype checked = 0;
        for (const QJsonValue& v : c.value("entities").toArray()) {
            const QJsonObject w = v.toObject();
            // Index 47 is the last row compared above. The loop stops at the first entity that
            // ends beyond it, which relies on the reference listing entities in text order.
            if (w.value("end").toInt() >
                cp_offset(text, out.encoding.ends[static_cast<std::size_t>(overlap_start / 2)]))
                break;
            // Searched by offsets and label rather than by index, so the position in the list does
            // not matter.
            const auto match = std::find_if(out.entities.begin(), out.entities.end(), [&](const auto& g) {
                return cp_offset(text, g.start) == w.value("start").toInt() &&
                       cp_offset(text, g.end) == w.value("end").toInt() &&
                       g.entity_group == w.value("entity_group").toString();
            });
            EXPECT_NE(match, out.entities.end()) << w.value("word").toString().toStdString();
            ++checked;
        }
        // Fails if the loop stopped at its very first entity and so compared nothing.
        EXPECT_GT(checked, 0);
        // Beyond the reference's cut, the windows still find entities.
        const qsizetype cut = text.size() > 0 ? out.encoding.ends[static_cast<std::size_t>(span)] : 0;
        EXPECT_TRUE(std::any_of(out.entities.begin(), out.entities.end(),
                                [&](const auto& g) { return g.start >= cut; }));
    }
}

} // namespace
