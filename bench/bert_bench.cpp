// Speed of the BERT encoder at the size of the multilingual NER model (12 layers, 768 wide, 12 heads,
// 3072 intermediate, 512 positions, 119,547 words, 9 labels) with random weights written once by the
// benchmark: pieces per second for 128- and 512-piece windows on 1 and 8 threads, and the memory of a
// loaded model (the F32 weights are mapped from the file, not copied). bench/bert_torch_compare.py runs
// this beside PyTorch on the same machine.
//
// The model folder is made in $BERT_BENCH_DIR (default: a folder under the system's temporary folder) and
// kept for later runs; it takes about 700 MB.

#include "bench_support.h"
#include "nlp/bert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// These sizes shape the files only when they are first written. After a change, the kept folder
// must be deleted, since make_model leaves an existing model.safetensors as it is.
constexpr int kLayers = 12;
constexpr int kHidden = 768;
// The hidden width is split evenly among the heads, 768 / 12 = 64 each, so kHidden must stay a
// multiple of kHeads.
constexpr int kHeads = 12;
constexpr int kInter = 3072;
constexpr int kPositions = 512;
constexpr int kVocab = 119547;
constexpr int kLabels = 9;

// A variable that is set but empty counts as not set.
QString bench_dir() {
    const QByteArray env = qgetenv("BERT_BENCH_DIR");
    return env.isEmpty() ? QDir::temp().filePath(QStringLiteral("velarion-bert-bench"))
                         : QString::fromLocal8Bit(env);
}

// Writes the folder unless a complete one is there already.
void make_model(const QString& dir) {
    // The weights file is the last one written and gets this name only by the rename at the end,
    // so its presence stands for a finished folder.
    if (QFileInfo::exists(QDir(dir).filePath(QStringLiteral("model.safetensors"))))
        return;
    QDir().mkpath(dir);
    QJsonObject labels;
    const char* names[kLabels] = {"O",     "B-PER", "I-PER",  "B-ORG", "I-ORG",
                                  "B-LOC", "I-LOC", "B-MISC", "I-MISC"};
    // JSON keys are strings, so the label numbers become "0" to "8".
    for (int i = 0; i < kLabels; ++i)
        labels.insert(QString::number(i), QString::fromLatin1(names[i]));
    const QJsonObject config{{"model_type", "bert"},
                             {"hidden_act", "gelu"},
                             {"vocab_size", kVocab},
                             {"hidden_size", kHidden},
                             {"num_hidden_layers", kLayers},
                             {"num_attention_heads", kHeads},
                             {"intermediate_size", kInter},
                             {"max_position_embeddings", kPositions},
                             {"type_vocab_size", 2},
                             {"layer_norm_eps", 1e-12},
                             {"id2label", labels}};
    QFile cfg(QDir(dir).filePath(QStringLiteral("config.json")));
    cfg.open(QIODevice::WriteOnly);
    cfg.write(QJsonDocument(config).toJson());
    cfg.close();
    {
        std::ofstream vocab(QDir(dir).filePath(QStringLiteral("vocab.txt")).toStdString());
        vocab << "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n";
        // A word's id is its line number from zero. The five special entries take 0 to 4, so
        // counting starts at 5 and word "w5" has id 5; the file ends with kVocab lines.
        for (int i = 5; i < kVocab; ++i)
            vocab << "w" << i << "\n";
    }

    // Only names and shapes are listed here; the values are made one tensor at a time while
    // writing, so the full 700 MB never sits in memory.
    struct Tensor {
        std::string name;
        std::vector<std::int64_t> shape;
        bool ones = false; // LayerNorm weights
    };
    // The order of this list is the order of the data in the file. The offsets and the values are
    // produced by two separate passes over it, so it must not change between them.
    std::vector<Tensor> tensors = {{"bert.embeddings.word_embeddings.weight", {kVocab, kHidden}},
                                   {"bert.embeddings.position_embeddings.weight", {kPositions, kHidden}},
                                   {"bert.embeddings.token_type_embeddings.weight", {2, kHidden}},
                                   {"bert.embeddings.LayerNorm.weight", {kHidden}, true},
                                   {"bert.embeddings.LayerNorm.bias", {kHidden}}};
    // A weight is stored with outputs as rows: intermediate.dense, from 768 to 3072, has the shape
    // {3072, 768} and a bias of 3072.
    const auto linear = [&](const std::string& p, std::int64_t in, std::int64_t out) {
        tensors.push_back({p + ".weight", {out, in}});
        tensors.push_back({p + ".bias", {out}});
    };
    const auto norm = [&](const std::string& p) {
        tensors.push_back({p + ".weight", {kHidden}, true});
        tensors.push_back({p + ".bias", {kHidden}});
    };
    // Each layer adds six linear parts and two norms, 16 tensors; with the 5 embeddings and the
    // classifier's 2 that makes 5 + 12 * 16 + 2 = 199.
    for (int l = 0; l < kLayers; ++l) {
        const std::string p = "bert.encoder.layer." + std::to_string(l) + ".";
        linear(p + "attention.self.query", kHidden, kHidden);
        linear(p + "attention.self.key", kHidden, kHidden);
        linear(p + "attention.self.value", kHidden, kHidden);
        linear(p + "attention.output.dense", kHidden, kHidden);
        norm(p + "attention.output.LayerNorm");
        linear(p + "intermediate.dense", kHidden, kInter);
        linear(p + "output.dense", kInter, kHidden);
        norm(p + "output.LayerNorm");
    }
    linear("classifier", kHidden, kLabels);

    QJsonObject header;
    std::int64_t offset = 0;
    // Offsets count from the start of the data, not of the file, and the end is exclusive. The
    // word embeddings take 119547 * 768 * 4 = 367,248,384 bytes, so they span 0 to 367248384 and
    // the position embeddings start at 367248384.
    for (const Tensor& t : tensors) {
        std::int64_t n = 1;
        QJsonArray shape;
        for (std::int64_t d : t.shape) {
            n *= d;
            shape.append(static_cast<qint64>(d));
        }
        header.insert(QString::fromStdString(t.name),
                      QJsonObject{{"dtype", "F32"},
                                  {"shape", shape},
                                  {"data_offsets", QJsonArray{static_cast<qint64>(offset),
                                                              static_cast<qint64>(offset + 4 * n)}}});
        offset += 4 * n;
    }
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Spaces are valid after JSON. Padding to a multiple of 8, behind an 8-byte length, puts the
    // data at a multiple of 8, so floats read straight from the mapping are aligned. The length
    // below must be taken after this step.
    while (json.size() % 8 != 0)
        json.append(' ');
    const QString path = QDir(dir).filePath(QStringLiteral("model.safetensors"));
    // Written under another name first, so an interrupted run leaves no model.safetensors that a
    // later run would take for complete.
    const QString tmp = path + QStringLiteral(".tmp");
    std::ofstream out(tmp.toStdString(), std::ios::binary);
    auto len = static_cast<std::uint64_t>(json.size());
    // The header's length goes first as 8 bytes, lowest byte first: 300 is written as 2C 01 and
    // six zero bytes.
    for (int i = 0; i < 8; ++i, len >>= 8)
        out.put(static_cast<char>(len & 0xff));
    out.write(json.constData(), json.size());
    // The fixed seed gives the same weights whenever the folder is written again with the same
    // standard library.
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 0.02f);
    std::vector<float> buf;
    // One buffer serves all tensors; it grows to the largest, the word embeddings, and is then
    // reused.
    for (const Tensor& t : tensors) {
        std::int64_t n = 1;
        for (std::int64_t d : t.shape)
            n *= d;
        buf.resize(static_cast<std::size_t>(n));
        for (float& v : buf)
            v = t.ones ? 1.0f : normal(rng);
        out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(4 * n));
    }
    // Closing flushes the last bytes, so it has to come before the rename.
    out.close();
    QFile::rename(tmp, path);
}

// Loaded once and shared by all encoder runs. BM_BertLoad calls load itself, as it needs a fresh
// model each time.
std::shared_ptr<const nlp::bert::Model> model() {
    static const std::shared_ptr<const nlp::bert::Model> m = [] {
        make_model(bench_dir());
        return nlp::bert::Model::load(bench_dir());
    }();
    return m;
}

// The length is also the seed, so a given n yields the same ids in each run. n must be at least 2
// to hold both end markers, and at most kPositions.
std::vector<int> window(int n) {
    std::vector<int> ids(static_cast<std::size_t>(n));
    std::mt19937 rng(n);
    // Starts at 5 to leave out the special entries.
    std::uniform_int_distribution<int> word(5, kVocab - 1);
    for (int& id : ids)
        id = word(rng);
    // Ids 2 and 3 are [CLS] and [SEP] by their lines in vocab.txt, the usual frame of a BERT
    // window.
    ids.front() = 2;
    ids.back() = 3;
    return ids;
}

// Encoder and classifier over one window of range(0) pieces on range(1) threads.
void BM_BertEncoder(benchmark::State& state) {
    // Fetched before the loop, so writing or loading the model is not timed.
    const auto m = model();
    const std::vector<int> ids = window(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(m->forward(ids, {.threads = threads}));
    // Ten iterations over 128 pieces in half a second give 2560 pieces/s.
    state.counters["pieces/s"] =
        benchmark::Counter(static_cast<double>(ids.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    // The peak is not reset here, so it covers the process since its start, including the writing
    // of the weights if this run did it.
    state.counters["peak_rss_MB"] = velarion::bench::status_kb("VmHWM") / 1024.0;
    state.counters["anon_MB"] = velarion::bench::status_kb("RssAnon") / 1024.0;
    // Counts resident pages of all mapped files, so the program and its libraries are in it beside
    // the weights.
    state.counters["mapped_MB"] = velarion::bench::status_kb("RssFile") / 1024.0;
}
BENCHMARK(BM_BertEncoder)
    ->ArgNames({"pieces", "threads"})
    ->Args({128, 1})
    ->Args({128, 8})
    ->Args({512, 1})
    ->Args({512, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Loading the folder: the weights are mapped, so the process's own (anonymous) memory grows by far less
// than the 700 MB of the file.
void BM_BertLoad(benchmark::State& state) {
    // Done ahead of the loop so that a first run does not time the writing.
    make_model(bench_dir());
    double anon_growth = 0.0;
    for (auto _ : state) {
        const double before = velarion::bench::status_kb("RssAnon");
        auto m = nlp::bert::Model::load(bench_dir());
        // Mapped pages are read only when touched, so a short pass of 16 pieces makes the model do
        // real work before memory is read. Its time is part of the result.
        m->forward(window(16));
        // Read while m is still alive. Each iteration overwrites the value, so the counter shows
        // the last load, not an average.
        anon_growth = (velarion::bench::status_kb("RssAnon") - before) / 1024.0;
        benchmark::DoNotOptimize(m);
    }
    state.counters["anon_growth_MB"] = anon_growth;
    state.counters["file_MB"] =
        static_cast<double>(
            QFileInfo(QDir(bench_dir()).filePath(QStringLiteral("model.safetensors"))).size()) /
        (1024.0 * 1024.0);
}
BENCHMARK(BM_BertLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
