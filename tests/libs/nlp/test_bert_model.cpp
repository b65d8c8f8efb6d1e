// Loading BERT model folders that are damaged or do not match their configuration, F16 weights, the
// attention's padding mask, and the overlapping windows of long texts.

#include "bert_test_files.h"
#include "nlp/bert.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using bert_test::read_safetensors;
using bert_test::safetensors_bytes;
using bert_test::write_file;
using nlp::bert::Model;

// The tests only read this folder; whatever has to change files does so in a ModelCopy.
QString tiny_dir() {
    return velarion::testing::fixtures_dir() + QStringLiteral("/bert/tiny_wikineural");
}

const QString kItalian = QStringLiteral("Marco Rossi lavora per la Ferrari S.p.A. a Maranello.");

// A writable copy of the tiny model in a temporary folder.
class ModelCopy {
public:
    // A constructor cannot use the ASSERT macros, so the result is kept for ok(), which a test has
    // to check before it uses the copy. Removing pytorch_model.bin keeps a second set of weights
    // from hiding the damage done to model.safetensors; the result of the removal is not needed,
    // as the file may be absent.
    ModelCopy() {
        ok_ = dir_.isValid() && velarion::testing::copy_tree(tiny_dir(), path());
        QFile::remove(file(QStringLiteral("pytorch_model.bin")));
    }
    bool ok() const { return ok_; }
    // A subfolder of the temporary folder, which is deleted together with this object: the copy
    // has to live as long as its files are needed.
    QString path() const { return dir_.filePath(QStringLiteral("model")); }
    QString file(const QString& name) const { return QDir(path()).filePath(name); }

    // Changes the file on disk and not the object, hence const. The callback edits the parsed
    // object in place, and the whole file is then written again.
    void edit_config(const std::function<void(QJsonObject&)>& f) const {
        QFile in(file(QStringLiteral("config.json")));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QJsonObject cfg = QJsonDocument::fromJson(in.readAll()).object();
        // Closed before the same file is opened again for writing, which empties it.
        in.close();
        f(cfg);
        ASSERT_TRUE(write_file(file(QStringLiteral("config.json")), QJsonDocument(cfg).toJson()));
    }
    // Changes the header and keeps the tensor data byte for byte. The header may grow or shrink:
    // safetensors_bytes() writes its new length in front, and the data_offsets count from the
    // start of the data, not of the file, so they stay right.
    void edit_header(const std::function<void(QJsonObject&)>& f) const {
        auto st = read_safetensors(file(QStringLiteral("model.safetensors")));
        f(st.header);
        ASSERT_TRUE(
            write_file(file(QStringLiteral("model.safetensors")), safetensors_bytes(st.header, st.data)));
    }
    // The whole file with length prefix and header, not just the tensor data; empty if it cannot
    // be opened.
    QByteArray weights() const {
        QFile f(file(QStringLiteral("model.safetensors")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Replaces the whole file, so the bytes need their own length prefix and header unless their
    // absence is the damage wanted.
    void set_weights(const QByteArray& bytes) const {
        ASSERT_TRUE(write_file(file(QStringLiteral("model.safetensors")), bytes));
    }

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

// Catches LoadError alone: an exception of another type leaves the function and fails the test.
// The text for a successful load contains none of the expected messages, so a damaged folder that
// loads is reported as a failure too.
std::string load_error(const QString& dir) {
    try {
        Model::load(dir);
    } catch (const nlp::LoadError& e) {
        return e.what();
    }
    return "(loaded)";
}

// One way to spoil a fresh copy, with the label printed when the check fails and the text that the
// loader's error must contain.
struct DamageCase {
    const char* what;
    std::function<void(const ModelCopy&)> damage;
    const char* message; // a part of the error text
};

TEST(BertModel, DamagedOrMismatchedFoldersFailNamingTheCause) {
    VELARION_REQUIRE_FIXTURES();
    // Each case breaks one thing and leaves the rest consistent, so that the loader gets as far as
    // the check in question. "abc", for example, is shorter than the 8-byte length prefix, while
    // the file cut in half is meant to lose tensor data.
    const std::vector<DamageCase> cases = {
        {"weights cut in half",
         [](const ModelCopy& m) { m.set_weights(m.weights().left(m.weights().size() / 2)); },
         "beyond the end of the file"},
        {"only a few bytes", [](const ModelCopy& m) { m.set_weights("abc"); }, "truncated file"},
        {"header length beyond the file",
         [](const ModelCopy& m) {
             QByteArray b = m.weights();
             // The first 8 bytes are the header length, low byte first. Filled with 0x7f they give
             // about 9.2e18, far beyond the file yet still positive as a signed 64-bit number.
             std::memset(b.data(), 0x7f, 8);
             m.set_weights(b);
         },
         "header length"},
        {"header not JSON",
         [](const ModelCopy& m) {
             QByteArray b = m.weights();
             // Byte 8 is the first one of the header, just after the length. The length itself
             // stays right, so it is the parsing that fails.
             b[8] = 'x';
             m.set_weights(b);
         },
         "damaged header"},
        {"tensor renamed",
         [](const ModelCopy& m) {
             // take() removes the entry and returns it, so the same tensor is stored again under a
             // name the model does not ask for.
             m.edit_header([](QJsonObject& h) { h.insert("classifier.w", h.take("classifier.weight")); });
         },
         "tensor 'classifier.weight' is missing"},
        {"integer dtype",
         [](const ModelCopy& m) {
             m.edit_header([](QJsonObject& h) {
                 QJsonObject t = h.value("bert.embeddings.LayerNorm.bias").toObject();
                 // I32 has 4 bytes per value like F32, so the data size still fits the shape and
                 // the dtype alone is wrong. toObject() gives a copy, which therefore has to be
                 // inserted again.
                 t.insert("dtype", "I32");
                 h.insert("bert.embeddings.LayerNorm.bias", t);
             });
         },
         "tensor 'bert.embeddings.LayerNorm.bias' has dtype I32"},
        {"shape and size disagree",
         [](const ModelCopy& m) {
             m.edit_header([](QJsonObject& h) {
                 QJsonObject t = h.value("classifier.bias").toObject();
                 // Ten values of 4 bytes need 40 bytes, but the data has 36, for the nine labels.
                 t.insert("shape", QJsonArray{10});
                 h.insert("classifier.bias", t);
             });
         },
         "tensor 'classifier.bias': data size 36 does not match"},
        {"overlapping tensors",
         [](const ModelCopy& m) {
             m.edit_header([](QJsonObject& h) {
                 QJsonObject a = h.value("classifier.bias").toObject();
                 QJsonObject b = h.value("bert.embeddings.LayerNorm.bias").toObject();
                 const qint64 start = b.value("data_offsets").toArray()[0].toInteger();
                 // Moves the 36 bytes of the classifier's bias onto the start of the other tensor,
                 // which has 64 values or 256 bytes. The length stays 36, so the size check passes
                 // and the overlap is what remains to be found.
                 a.insert("data_offsets", QJsonArray{start, start + 36});
                 h.insert("classifier.bias", a);
             });
         },
         "overlaps"},
        {"overlap behind an empty tensor",
         [](const ModelCopy& m) {
             m.edit_header([](QJsonObject& h) {
                 const qint64 start = h.value("bert.embeddings.LayerNorm.bias")
                                          .toObject()
                                          .value("data_offsets")
                                          .toArray()[0]
                                          .toInteger();
                 // Sorted by offset, the empty tensor at start + 4 comes between the two that
                 // overlap. A check of neighbours alone would see start + 4 followed by start + 8
                 // and find nothing; the end of the furthest tensor so far has to be remembered.
                 // The message must therefore name the LayerNorm bias and not the empty tensor.
                 h.insert("extra.empty", QJsonObject{{"dtype", "F32"},
                                                     {"shape", QJsonArray{0}},
                                                     {"data_offsets", QJsonArray{start + 4, start + 4}}});
                 QJsonObject a = h.value("classifier.bias").toObject();
                 a.insert("data_offsets", QJsonArray{start + 8, start + 44});
                 h.insert("classifier.bias", a);
             });
         },
         "tensor 'classifier.bias' overlaps tensor 'bert.embeddings.LayerNorm.bias'"},
        {"offsets beyond the data",
         [](const ModelCopy& m) {
             m.edit_header([](QJsonObject& h) {
                 QJsonObject a = h.value("classifier.bias").toObject();
                 // The shift needs a 64-bit operand, as 2 to the power of 40 does not fit an int.
                 // The range is again 36 bytes long, so it agrees with the shape.
                 a.insert("data_offsets", QJsonArray{1ll << 40, (1ll << 40) + 36});
                 h.insert("classifier.bias", a);
             });
         },
         "tensor 'classifier.bias': data lies beyond the end of the file"},
        {"hidden size of another model",
         [](const ModelCopy& m) { m.edit_config([](QJsonObject& c) { c.insert("hidden_size", 32); }); },
         "tensor 'bert.embeddings.word_embeddings.weight' has shape [3065, 64], config.json gives [3065, "
         "32]"},
        {"one layer more",
         [](const ModelCopy& m) { m.edit_config([](QJsonObject& c) { c.insert("num_hidden_layers", 3); }); },
         "tensor 'bert.encoder.layer.2.attention.self.query.weight' is missing"},
        {"fewer labels than the classifier",
         [](const ModelCopy& m) {
             m.edit_config([](QJsonObject& c) {
                 // Three labels without a gap, so the list itself is valid and only disagrees with
                 // the nine rows of the classifier.
                 c.insert("id2label", QJsonObject{{"0", "O"}, {"1", "B-PER"}, {"2", "I-PER"}});
             });
         },
         "tensor 'classifier.weight' has shape [9, 64], config.json gives [3, 64]"},
        {"label ids with a gap",
         [](const ModelCopy& m) {
             m.edit_config([](QJsonObject& c) {
                 c.insert("id2label", QJsonObject{{"0", "O"}, {"2", "B-PER"}});
             });
         },
         "id2label has no label for id 1"},
        {"vocabulary larger than the embeddings",
         [](const ModelCopy& m) { m.edit_config([](QJsonObject& c) { c.insert("vocab_size", 3000); }); },
         "vocab.txt has 3065 entries, more than the model's vocab_size 3000"},
        {"another activation",
         [](const ModelCopy& m) { m.edit_config([](QJsonObject& c) { c.insert("hidden_act", "relu"); }); },
         "hidden_act 'relu' is not supported"},
        {"heads that do not divide the width",
         [](const ModelCopy& m) {
             // The width is 64, and 64 divided by 5 leaves 4.
             m.edit_config([](QJsonObject& c) { c.insert("num_attention_heads", 5); });
         },
         "hidden_size is not a multiple of num_attention_heads"},
        {"config not JSON",
         [](const ModelCopy& m) { ASSERT_TRUE(write_file(m.file("config.json"), "{\"hidden_size\": ")); },
         "config.json is not a JSON object"},
        {"no vocabulary", [](const ModelCopy& m) { QFile::remove(m.file("vocab.txt")); },
         "vocab.txt is missing"},
        {"no weights", [](const ModelCopy& m) { QFile::remove(m.file("model.safetensors")); },
         "model.safetensors: cannot open"},
    };
    for (const DamageCase& c : cases) {
        // A new copy for every case, so no damage carries over to the next one.
        ModelCopy m;
        ASSERT_TRUE(m.ok());
        c.damage(m);
        // The second load, in the message, runs only when the check has failed.
        EXPECT_NE(load_error(m.path()).find(c.message), std::string::npos)
            << c.what << ": " << load_error(m.path());
    }
}

TEST(BertModel, RejectsAFolderThatDoesNotExist) {
    EXPECT_NE(load_error(QStringLiteral("/nonexistent/model")).find("is not a model folder"),
              std::string::npos);
}

std::uint16_t to_half(float f) {
    const _Float16 h = static_cast<_Float16>(f);
    std::uint16_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    return bits;
}

// F16 weights: the model rounded to half precision and stored once as F16 and once as F32 must compute the
// same logits, bit for bit, and stay close to the original model.
TEST(BertModel, HalfPrecisionWeightsDecodeExactly) {
    VELARION_REQUIRE_FIXTURES();
    ModelCopy as_f16;
    ModelCopy as_f32;
    ASSERT_TRUE(as_f16.ok() && as_f32.ok());
    const auto st = read_safetensors(as_f32.file("model.safetensors"));
    // Two headers and two data blocks grow side by side in the loop, one pair for each file.
    QJsonObject h16;
    QByteArray d16;
    QJsonObject h32;
    QByteArray d32;
    // The object iterates in key order, so both new files hold their tensors in that order and
    // without gaps, whatever the layout of the source file. That is why every data_offsets entry
    // is written anew.
    for (auto it = st.header.begin(); it != st.header.end(); ++it) {
        // This header entry describes the file and is no tensor: it has no dtype or offsets to
        // convert.
        if (it.key() == "__metadata__")
            continue;
        QJsonObject t = it.value().toObject();
        // The loop below reads 4 bytes at a time as a float, which is right for F32 alone.
        ASSERT_EQ(t.value("dtype").toString(), "F32");
        const qint64 b = t.value("data_offsets").toArray()[0].toInteger();
        const qint64 e = t.value("data_offsets").toArray()[1].toInteger();
        QByteArray half;
        QByteArray rounded;
        for (qint64 i = b; i < e; i += 4) {
            float f;
            std::memcpy(&f, st.data.constData() + i, 4);
            const std::uint16_t bits = to_half(f);
            // Low byte first, as the format stores numbers: 1.0 is written as 00 3C.
            half.append(static_cast<char>(bits & 0xff)).append(static_cast<char>(bits >> 8));
            // The same rounding as in to_half(), and widening a half to a float loses nothing, so
            // both files hold exactly the same numbers.
            const _Float16 back = static_cast<_Float16>(f);
            const float r = static_cast<float>(back);
            rounded.append(reinterpret_cast<const char*>(&r), 4);
        }
        t.insert("dtype", "F16");
        // The offsets are taken before the data is appended, when the block's size is still the
        // tensor's start. A tensor of 64 values at the front gets 0 to 128 here and 0 to 256 in
        // the F32 file.
        t.insert("data_offsets", QJsonArray{d16.size(), d16.size() + half.size()});
        h16.insert(it.key(), t);
        d16 += half;
        t.insert("dtype", "F32");
        t.insert("data_offsets", QJsonArray{d32.size(), d32.size() + rounded.size()});
        h32.insert(it.key(), t);
        d32 += rounded;
    }
    as_f16.set_weights(safetensors_bytes(h16, d16));
    as_f32.set_weights(safetensors_bytes(h32, d32));
    const auto m16 = Model::load(as_f16.path());
    const auto m32 = Model::load(as_f32.path());
    const auto original = Model::load(tiny_dir());
    // The copies keep the original vocabulary, so one encoding serves all three models.
    const auto ids = original->tokenizer().encode(kItalian).ids;
    const auto l16 = m16->forward(ids);
    // An exact comparison on purpose: equal weights must give equal scores, with no tolerance.
    EXPECT_EQ(l16, m32->forward(ids));
    const auto l = original->forward(ids);
    double worst = 0.0;
    for (std::size_t i = 0; i < l.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(l[i] - l16[i])));
    EXPECT_LT(worst, 0.1);
    EXPECT_GT(worst, 0.0); // the rounding did change the weights
}

// Padding after the valid pieces is masked out of the attention: the valid rows do not change.
TEST(BertModel, PaddingMaskKeepsTheValidPositions) {
    VELARION_REQUIRE_FIXTURES();
    const auto model = Model::load(tiny_dir());
    const auto ids = model->tokenizer().encode(kItalian).ids;
    std::vector<int> padded = ids;
    // Appends 20 pieces with id 0 behind the real ones.
    padded.resize(ids.size() + 20, 0);
    const auto plain = model->forward(ids);
    // The last argument is the number of valid pieces at the front; the positions after it are the
    // padding.
    const auto masked = model->forward(padded, {.threads = 1}, nullptr, static_cast<int>(ids.size()));
    const auto unmasked = model->forward(padded);
    double masked_diff = 0.0;
    double unmasked_diff = 0.0;
    // The scores are stored position by position, so the first plain.size() values are the rows of
    // the valid pieces in all three results.
    for (std::size_t i = 0; i < plain.size(); ++i) {
        masked_diff = std::max(masked_diff, std::abs(static_cast<double>(plain[i] - masked[i])));
        unmasked_diff = std::max(unmasked_diff, std::abs(static_cast<double>(plain[i] - unmasked[i])));
    }
    EXPECT_LT(masked_diff, 1e-5);
    // Shows that the padding would change the scores if it were attended to; without this, the
    // check above could pass with a mask that does nothing.
    EXPECT_GT(unmasked_diff, 1e-3);
}

// With every piece marked as padding no query has a key to attend to; the pass still gives finite scores
// for every position, the same on any number of threads.
TEST(BertModel, AWindowOfOnlyPaddingGivesFiniteScores) {
    VELARION_REQUIRE_FIXTURES();
    const auto model = Model::load(tiny_dir());
    const auto ids = model->tokenizer().encode(kItalian).ids;
    const auto logits = model->forward(ids, {.threads = 1}, nullptr, 0);
    // One score per label for every position, padding included.
    ASSERT_EQ(logits.size(), ids.size() * static_cast<std::size_t>(model->config().labels.size()));
    for (const float v : logits)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(logits, model->forward(ids, {.threads = 4}, nullptr, 0));
}

TEST(BertModel, ForwardRejectsWindowsTheModelCannotTake) {
    VELARION_REQUIRE_FIXTURES();
    const auto model = Model::load(tiny_dir());
    // 129 ids are more than this model takes at once. Id 5 is in the vocabulary, so the length is
    // the only reason to refuse.
    EXPECT_THROW(model->forward(std::vector<int>(129, 5)), std::invalid_argument);
    EXPECT_THROW(model->forward({}), std::invalid_argument);
    // The vocabulary has 3065 entries with ids 0 to 3064, so 3065 is the first id outside it.
    EXPECT_THROW(model->forward({2, 3065, 3}), std::invalid_argument);
    EXPECT_THROW(model->forward({2, -1, 3}), std::invalid_argument);
}

// A long text: windows of full length overlapping each other, the last ending with the text; each piece
// scored by the window in which it has the most context on its nearer cut side, and that context is at
// least an eighth of a window.
TEST(BertModel, LongTextsRunInOverlappingWindows) {
    VELARION_REQUIRE_FIXTURES();
    const auto model = Model::load(tiny_dir());
    // The pieces of text that fit in one window, without [CLS] and [SEP]. A window of 128 would
    // give 126, and an eighth of that, in whole numbers, is 15.
    const int span = model->window_length() - 2;
    QString text;
    for (int i = 0; i < 40; ++i)
        text += kItalian + QStringLiteral(" Oggi Giulia Bianchi è arrivata a Milano. ");
    // One thread and three must both reproduce the single-window scores computed below.
    for (const int threads : {1, 3}) {
        nlp::bert::RunOptions opt;
        opt.threads = threads;
        const auto out = model->run(text, opt);
        // Pieces of the text alone; the encoding has [CLS] at the front and [SEP] at the end.
        const int n = static_cast<int>(out.encoding.ids.size()) - 2;
        ASSERT_GT(n, 5 * span);
        ASSERT_EQ(out.window_starts.size(), static_cast<std::size_t>(out.windows));
        EXPECT_EQ(out.window_starts.front(), 0);
        // The last window is moved back to end with the text instead of being shorter: with 1000
        // pieces and a span of 126 it starts at 874.
        EXPECT_EQ(out.window_starts.back(), n - span);
        for (std::size_t w = 1; w < out.window_starts.size(); ++w) {
            EXPECT_GT(out.window_starts[w], out.window_starts[w - 1]);
            // With a span of 126 the step is at most 110, so neighbours share at least 16 pieces.
            EXPECT_LT(out.window_starts[w], out.window_starts[w - 1] + span - span / 8); // overlapping
        }
        std::vector<std::vector<float>> window_logits;
        for (const int s : out.window_starts) {
            // Rebuilds the window as the model should see it: [CLS], span pieces starting at s,
            // [SEP]. The + 1 skips the [CLS] of the whole encoding.
            std::vector<int> ids = {out.encoding.ids.front()};
            ids.insert(ids.end(), out.encoding.ids.begin() + 1 + s, out.encoding.ids.begin() + 1 + s + span);
            ids.push_back(out.encoding.ids.back());
            window_logits.push_back(model->forward(ids));
        }
        const int labels = out.num_labels;
        for (int p = 0; p < n; ++p) {
            int best = -1;
            std::size_t owner = 0;
            for (std::size_t w = 0; w < out.window_starts.size(); ++w) {
                const int s = out.window_starts[w];
                if (p < s || p >= s + span)
                    continue;
                // The number of pieces between this one and the window's edge. Where the edge is
                // the start or end of the text nothing was cut off, so that side gets n, which is
                // larger than any distance within a window.
                const int left = s == 0 ? n : p - s;
                const int right = s + span == n ? n : s + span - 1 - p;
                // On a tie the earlier window keeps the piece. With a span of 126 and windows at 0
                // and 100, piece 112 has 13 pieces to the first window's cut against 12 in the
                // second and stays with the first; piece 113 has 12 against 13 and goes to the
                // second.
                if (std::min(left, right) > best) {
                    best = std::min(left, right);
                    owner = w;
                }
            }
            ASSERT_GE(best, span / 8) << "piece " << p;
            // The row within the window: the piece's place counted from the window's start, plus
            // one for [CLS].
            const float* want = window_logits[owner].data() +
                                static_cast<std::ptrdiff_t>(p - out.window_starts[owner] + 1) * labels;
            const float* got = out.logits.data() + static_cast<std::ptrdiff_t>(p + 1) * labels;
            // Compared exactly, since each row has to come from one window unchanged and not from
            // an average of several.
            ASSERT_TRUE(std::equal(want, want + labels, got)) << "piece " << p;
        }
        // The entity groups are those of the merged scores, over the whole text.
        EXPECT_EQ(out.entities, nlp::bert::aggregate_simple(text, out.encoding, out.logits.data(),
                                                            model->config().labels, model->tokenizer()));
        // An entity in the last tenth of the text shows that the groups reach beyond the first
        // windows.
        EXPECT_GT(out.entities.back().start, text.size() * 9 / 10);
    }
}

} // namespace
