// Tokenizer + ner speed of the fixture pipelines on a long Italian text (the fixture texts repeated past
// 500,000 characters), on one core and on all of them; the speed of the full pipelines (tok2vec, tagger,
// morphologizer, parser, lemmatizer, attribute ruler, ner) on their own cases' texts repeated the same
// way, on one thread and on eight; and the time to load a pipeline whose vectors table has 500,000 rows
// of 300 floats (made here, in a temporary folder).

#include "bench_support.h"
#include "src/pipeline_impl.h"
#include "src/string_store.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <msgpack.hpp>

#include <thread>

namespace {

QString pipelines_dir() {
    return QStringLiteral(VELARION_SHARED_DIR "/fixtures/spacy/pipelines/");
}

QString long_text(const char* cases = "it_test_ner_sm") {
    QFile f(pipelines_dir() + QString::fromLatin1(cases) + QStringLiteral(".cases.jsonl"));
    QStringList texts;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                texts << QJsonDocument::fromJson(line).object().value(QStringLiteral("text")).toString();
    }
    QString text;
    while (!texts.isEmpty() && text.size() < 500000)
        text += texts.join(QStringLiteral(" ")) + QStringLiteral("\n\n");
    return text;
}

struct Setup {
    std::unique_ptr<nlp::PipelineImpl> pipeline;
    QString text;
    std::size_t tokens = 0;
    std::string error;
};

const Setup& setup(const char* name) {
    static std::map<std::string, Setup> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    Setup& s = cache[name];
    try {
        s.pipeline = nlp::PipelineImpl::load(pipelines_dir() + QString::fromLatin1(name));
        // A full pipeline runs on its own language's texts.
        const std::string n(name);
        s.text = long_text(n.ends_with("_full") ? name : "it_test_ner_sm");
        s.tokens = s.pipeline->tokenize(s.text).tokens.size();
    } catch (const std::exception& e) {
        s.error = e.what();
    }
    return s;
}

bool same_entities(const nlp::Doc& a, const nlp::Doc& b) {
    if (a.ents.size() != b.ents.size() || a.tokens.size() != b.tokens.size())
        return false;
    for (std::size_t i = 0; i < a.tokens.size(); ++i) {
        const nlp::Token& x = a.tokens[i];
        const nlp::Token& y = b.tokens[i];
        if (x.tag() != y.tag() || x.pos() != y.pos() || x.morph() != y.morph() || x.lemma() != y.lemma() ||
            x.head != y.head || x.dep() != y.dep() || x.sent_start != y.sent_start)
            return false;
    }
    for (std::size_t i = 0; i < a.ents.size(); ++i) {
        if (a.ents[i].label != b.ents[i].label || a.ents[i].start != b.ents[i].start ||
            a.ents[i].end != b.ents[i].end)
            return false;
    }
    return true;
}

void run_ner(benchmark::State& state, const char* name, int threads) {
    const Setup& s = setup(name);
    if (!s.error.empty() || s.text.isEmpty()) {
        state.SkipWithError(s.error.empty() ? "fixture texts not found" : s.error.c_str());
        return;
    }
    if (threads > 1) {
        // The parallel run must give exactly what the single-threaded one gives.
        if (!same_entities(s.pipeline->process(s.text, 1), s.pipeline->process(s.text, threads))) {
            state.SkipWithError("results differ from the single-threaded run");
            return;
        }
    }
    std::size_t ents = 0;
    for (auto _ : state) {
        const nlp::Doc doc = s.pipeline->process(s.text, threads);
        ents = doc.ents.size();
        benchmark::DoNotOptimize(ents);
    }
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(s.tokens), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["tokens"] = static_cast<double>(s.tokens);
    state.counters["chars"] = static_cast<double>(s.text.size());
    state.counters["threads"] = threads;
    state.counters["entities"] = static_cast<double>(ents);
}

int all_cores() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void BM_NerSm_OneCore(benchmark::State& state) {
    run_ner(state, "it_test_ner_sm", 1);
}
void BM_NerSm_AllCores(benchmark::State& state) {
    run_ner(state, "it_test_ner_sm", all_cores());
}
void BM_NerLg_OneCore(benchmark::State& state) {
    run_ner(state, "it_test_ner_lg", 1);
}
void BM_NerLg_AllCores(benchmark::State& state) {
    run_ner(state, "it_test_ner_lg", all_cores());
}
void BM_Ner_Threads(benchmark::State& state) {
    run_ner(state, "it_test_ner_sm", static_cast<int>(state.range(0)));
}
BENCHMARK(BM_NerSm_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NerSm_AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NerLg_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NerLg_AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ner_Threads)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
// The large pipeline on one worker and on eight, in the same run. The CPU column is the whole process's:
// its ratio to the real time is how many cores the run kept busy.
void BM_NerLg_Workers(benchmark::State& state) {
    run_ner(state, "it_test_ner_lg", static_cast<int>(state.range(0)));
}
BENCHMARK(BM_NerLg_Workers)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The pipeline's tokenizing alone (tokens, lexical attributes, feature ids) with the text cut into pieces at
// line breaks and the pieces tokenized on one thread and on eight.
void BM_TokenizeParallel(benchmark::State& state) {
    const Setup& s = setup("it_test_ner_lg");
    if (!s.error.empty() || s.text.isEmpty()) {
        state.SkipWithError(s.error.empty() ? "fixture texts not found" : s.error.c_str());
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<nlp::TokenFeatures> features;
        const nlp::Doc doc = s.pipeline->tokenize_parallel(s.text, features, threads);
        benchmark::DoNotOptimize(doc.tokens.data());
    }
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(s.tokens), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TokenizeParallel)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every component of the published pipelines' layout, on one thread and on eight.
void BM_FullIt(benchmark::State& state) {
    run_ner(state, "it_test_full", static_cast<int>(state.range(0)));
}
void BM_FullEn(benchmark::State& state) {
    run_ner(state, "en_test_full", static_cast<int>(state.range(0)));
}
BENCHMARK(BM_FullIt)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullEn)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak memory of one run over a text of state.range(0) MB (the fixture texts repeated), above what the
// process held before it: the kernel's high-water mark of the resident set is reset before the run.
void run_peak_memory(benchmark::State& state, const char* name) {
    const Setup& s = setup(name);
    if (!s.error.empty() || s.text.isEmpty()) {
        state.SkipWithError(s.error.empty() ? "fixture texts not found" : s.error.c_str());
        return;
    }
    const qsizetype chars = state.range(0) * 1000 * 1000;
    QString text;
    text.reserve(chars + s.text.size());
    while (text.size() < chars)
        text += s.text;
    text.truncate(chars);
    long before = 0, peak = 0;
    std::size_t tokens = 0;
    double seconds = 0;
    for (auto _ : state) {
        if (!velarion::bench::reset_peak_rss()) {
            state.SkipWithError("cannot reset the peak resident set (/proc/self/clear_refs)");
            return;
        }
        before = velarion::bench::status_kb("VmRSS");
        QElapsedTimer timer;
        timer.start();
        const nlp::Doc doc = s.pipeline->process(text, 8);
        seconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        tokens = doc.tokens.size();
        peak = velarion::bench::status_kb("VmHWM");
    }
    state.counters["text_MB"] = static_cast<double>(state.range(0));
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["peak_MB"] = static_cast<double>(peak - before) / 1024.0;
    state.counters["peak_per_MB"] = static_cast<double>(peak - before) / 1024.0 / state.range(0);
    state.counters["s_per_MB"] = seconds / static_cast<double>(state.iterations()) / state.range(0);
}
void BM_PeakMemoryNer(benchmark::State& state) {
    run_peak_memory(state, "it_test_ner_sm");
}
void BM_PeakMemoryFull(benchmark::State& state) {
    run_peak_memory(state, "it_test_full");
}
BENCHMARK(BM_PeakMemoryNer)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_PeakMemoryFull)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A copy of it_test_ner_lg whose vectors table has 500,000 × 300 rows and as many keys.
struct LargeVectors {
    QTemporaryDir dir;
    QString path;
    std::string error;
};

const LargeVectors& large_vectors() {
    static LargeVectors lv = [] {
        LargeVectors v;
        constexpr std::int64_t rows = 500000, cols = 300;
        v.path = v.dir.filePath(QStringLiteral("it_large"));
        if (!velarion::bench::copy_tree(pipelines_dir() + QStringLiteral("it_test_ner_lg"), v.path)) {
            v.error = "cannot copy it_test_ner_lg";
            return v;
        }
        QFile npy(v.path + QStringLiteral("/vocab/vectors"));
        if (!npy.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            v.error = "cannot write the vectors table";
            return v;
        }
        QByteArray header = QStringLiteral("{'descr': '<f4', 'fortran_order': False, 'shape': (%1, %2), }")
                                .arg(rows)
                                .arg(cols)
                                .toLatin1();
        while ((10 + header.size() + 1) % 64 != 0)
            header += ' ';
        header += '\n';
        npy.write(QByteArray("\x93NUMPY\x01\x00", 8));
        npy.write(QByteArray(1, char(header.size() & 0xff)) + QByteArray(1, char(header.size() >> 8)));
        npy.write(header);
        std::vector<float> row(cols);
        QByteArray chunk;
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t c = 0; c < cols; ++c)
                row[c] = static_cast<float>((r * 31 + c * 7) % 1000) / 1000.0f - 0.5f;
            chunk.append(reinterpret_cast<const char*>(row.data()), cols * sizeof(float));
            if (chunk.size() > (16 << 20)) {
                npy.write(chunk);
                chunk.clear();
            }
        }
        npy.write(chunk);
        npy.close();
        msgpack::sbuffer buf;
        msgpack::packer<msgpack::sbuffer> p(buf);
        p.pack_map(static_cast<std::uint32_t>(rows));
        for (std::int64_t r = 0; r < rows; ++r) {
            p.pack(nlp::hash_string(QStringLiteral("parola%1").arg(r)));
            p.pack(r);
        }
        QFile keys(v.path + QStringLiteral("/vocab/key2row"));
        if (!keys.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            v.error = "cannot write key2row";
            return v;
        }
        keys.write(buf.data(), static_cast<qint64>(buf.size()));
        return v;
    }();
    return lv;
}

void BM_LoadLargeVectors(benchmark::State& state) {
    const LargeVectors& lv = large_vectors();
    if (!lv.error.empty()) {
        state.SkipWithError(lv.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto p = nlp::PipelineImpl::load(lv.path);
        if (!p->vectors || p->vectors->rows() != 500000) {
            state.SkipWithError("the large table was not loaded");
            return;
        }
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_LoadLargeVectors)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
