// Tokenizer speed on a long Italian text (the fixture texts repeated to more than 500,000 characters):
// the splitting alone, and splitting with the lexical attributes and feature ids the ner reads.
// Registered in nlp_bench; the fixture folder comes from VELARION_SHARED_DIR.

#include "src/tokenizer.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

QByteArray read_fixture(const QString& relative) {
    QFile f(QStringLiteral(VELARION_SHARED_DIR "/fixtures/spacy/") + relative);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The "text" fields of a cases file.
QStringList fixture_texts(const QString& relative) {
    QStringList texts;
    for (const QByteArray& line : read_fixture(relative).split('\n'))
        if (!line.trimmed().isEmpty())
            texts.append(QJsonDocument::fromJson(line).object().value(QStringLiteral("text")).toString());
    return texts;
}

struct ItalianSetup {
    std::shared_ptr<const nlp::Tokenizer> tokenizer;
    std::shared_ptr<const nlp::Vocab> vocab;
    QString text;
    std::string error;
};

const ItalianSetup& italian() {
    static const ItalianSetup setup = [] {
        ItalianSetup s;
        try {
            s.tokenizer = nlp::Tokenizer::from_bytes(read_fixture(QStringLiteral("tokenizer/it/tokenizer")));
            s.vocab = nlp::Vocab::create(QStringLiteral("it"));
        } catch (const std::exception& e) {
            s.error = e.what();
            return s;
        }
        QStringList texts = fixture_texts(QStringLiteral("tokenizer/it/cases.jsonl"));
        texts += fixture_texts(QStringLiteral("pipelines/it_test_ner_sm.cases.jsonl"));
        if (texts.isEmpty()) {
            s.error = "fixture texts not found";
            return s;
        }
        const QString block = texts.join(u'\n') + u'\n';
        while (s.text.size() < 500000)
            s.text += block;
        return s;
    }();
    return setup;
}

void BM_TokenizerItalian(benchmark::State& state) {
    const ItalianSetup& s = italian();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::size_t tokens = 0;
    for (auto _ : state) {
        const std::vector<nlp::RawToken> out = s.tokenizer->tokenize(s.text);
        benchmark::DoNotOptimize(out.data());
        tokens += out.size();
    }
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0) // counters are summed over the threads
        state.counters["chars"] = double(s.text.size());
}
BENCHMARK(BM_TokenizerItalian)->Unit(benchmark::kMillisecond);
// One tokenizer shared by every core, each tokenizing its own copy of the text (the loaded tokenizer is
// immutable; each call has its own cache): the rate is the sum over the threads.
BENCHMARK(BM_TokenizerItalian)
    ->Name("BM_TokenizerItalian_AllCores")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(int(std::max(1u, std::thread::hardware_concurrency())));

void BM_TokenizerWithAttributesItalian(benchmark::State& state) {
    const ItalianSetup& s = italian();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::size_t tokens = 0;
    std::vector<nlp::TokenFeatures> features;
    for (auto _ : state) {
        const nlp::Doc doc = nlp::make_doc(*s.tokenizer, *s.vocab, s.text, &features);
        benchmark::DoNotOptimize(doc.tokens.data());
        tokens += doc.tokens.size();
    }
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TokenizerWithAttributesItalian)->Unit(benchmark::kMillisecond);

} // namespace
