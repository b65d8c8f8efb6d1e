// detect() on a 500,000-character Italian text with the lg fixture pipeline, and on inputs that would make
// a backtracking pattern explode (long runs of digits, letters, separators). Run from the build tree:
//   bench-bin/detect_bench
#include "bench_support.h"
#include "core/detection_components.h"
#include "core/detectors/presidio_detector.h"
#include "core/models_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace velarion;

namespace {

// The size is in UTF-16 units, and the final cut may fall inside a sentence or a value.
QString italian_text(qsizetype size) {
    const QString base =
        QString::fromUtf8("Il signor Mario Rossi, nato a Milano il 12/05/1980, abita in via Garibaldi 12. "
                          "Scrivere a mario.rossi@example.it o chiamare il numero +39 333 123 4567. "
                          "Il pagamento con IBAN IT60X0542811101000000123456 è stato ricevuto dalla Banca "
                          "Intesa il 3 marzo 2024. "
                          "La dottoressa GIULIA BIANCHI dell'Università di Bologna ha firmato il contratto "
                          "con la società ACME S.p.A.\n");
    QString out;
    while (out.size() < size)
        out += base;
    out.truncate(size);
    return out;
}

// Built on first use, so the pipeline must be installed before the first benchmark runs.
// Initialization of a static happens once even when eight threads arrive together; the others
// wait. The object is never deleted, which avoids destroying it during process exit.
PresidioDetector& detector() {
    static PresidioDetector* d = [] {
        PresidioDetector::reload();
        return new PresidioDetector(PresidioDetector::instance());
    }();
    return *d;
}

void run(benchmark::State& state, const QString& text) {
    // Taken before the loop, so loading the model stays out of the timing.
    PresidioDetector& d = detector();
    size_t found = 0;
    for (auto _ : state)
        found += d.detect(text, "it").size();
    benchmark::DoNotOptimize(found);
    // Characters of all iterations divided by the elapsed time. With several threads the library
    // adds up their counters, so the figure is the total of all threads.
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(text.size()) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void BM_DetectItalian(benchmark::State& state) {
    run(state, italian_text(500000));
}
// A single unbroken run, with no separator where a pattern could stop early.
void BM_DetectDigits(benchmark::State& state) {
    run(state, QString(200000, u'7'));
}
void BM_DetectLetters(benchmark::State& state) {
    run(state, QString(200000, u'a'));
}
// Repeats unit and cuts to exactly size, so the last copy may be partial. The unit must not be
// empty, or the loop would never end; the extra room in reserve covers the overshoot before the
// cut.
QString repeated(const QString& unit, qsizetype size) {
    QString t;
    t.reserve(size + unit.size());
    while (t.size() < size)
        t += unit;
    t.truncate(size);
    return t;
}

// Letter, dash, digit and dot alternate, so the kind of character changes at every step, 50,000
// times over.
void BM_DetectDashed(benchmark::State& state) {
    run(state, repeated(QStringLiteral("a-1."), 200000));
}
// Blocks of digits a phone-number scan joins into the longest candidates it accepts.
void BM_DetectDigitBlocks(benchmark::State& state) {
    // A block is 20 digits and a dash, 21 characters; 200,000 characters hold 9523 of them and a
    // last piece of 17 digits.
    run(state, repeated(QStringLiteral("12345678901234567890-"), 200000));
}
void BM_DetectSpacedDigits(benchmark::State& state) {
    run(state, repeated(QStringLiteral("1 "), 200000));
}
void BM_DetectMixedSeparators(benchmark::State& state) {
    run(state, repeated(QStringLiteral("12/-.:3@4+(5)[6]_7,8;"), 200000));
}
// Runs of punctuation are 20,000 characters, a tenth of the digit and letter runs, so the times of
// the two groups can't be compared directly.
void BM_DetectClosingParens(benchmark::State& state) {
    run(state, QString(20000, u')'));
}
void BM_DetectPunctuation(benchmark::State& state) {
    run(state, repeated(QStringLiteral("\"(.,;!?)'"), 20000));
}
// One token holding a money finding every two characters: context words are looked up once per token.
void BM_DetectEuroRun(benchmark::State& state) {
    // The unit is two characters once decoded, so doubling the argument gives exactly that many
    // amounts: 5000 means 10,000 characters.
    run(state, repeated(QString::fromUtf8("€1"), 2 * state.range(0)));
    // N is the number of amounts, not characters; the complexity fit below sets the time against
    // it.
    state.SetComplexityN(state.range(0));
}
// A web address followed by a long run of closing brackets, which are stripped from its end.
void BM_DetectUrlClosingBrackets(benchmark::State& state) {
    run(state, QStringLiteral("https://example.com/x") + QString(state.range(0), u')'));
    state.SetComplexityN(state.range(0));
}
// Address starts without a host, each followed by the rest of one long run.
void BM_DetectUrlsWithoutHost(benchmark::State& state) {
    // The unit has 7 characters, so the text holds exactly range(0) whole address starts, and N
    // counts those.
    run(state, repeated(QStringLiteral("ftp://)"), 7 * state.range(0)));
    state.SetComplexityN(state.range(0));
}
void BM_DetectTenMegabytes(benchmark::State& state) {
    run(state, italian_text(10 * 1000 * 1000));
}

} // namespace

// The second run has eight threads calling detect() on the one shared detector at the same time,
// each with its own copy of the text.
BENCHMARK(BM_DetectItalian)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_DetectDigits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectLetters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectDashed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectDigitBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectSpacedDigits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectMixedSeparators)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectClosingParens)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectPunctuation)->Unit(benchmark::kMillisecond)->UseRealTime();
// Range adds the powers of the multiplier that lie between its ends, so the sizes are 5000, 8192,
// 16384 and 20000. The fit assumes linear time; a large RMS beside it hints at growth of another
// kind.
BENCHMARK(BM_DetectEuroRun)
    ->RangeMultiplier(2)
    ->Range(5000, 20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Powers of 4 between the ends: this runs at 25000, 65536 and 100000.
BENCHMARK(BM_DetectUrlClosingBrackets)
    ->RangeMultiplier(4)
    ->Range(25000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Runs at 10000, 16384 and 40000 address starts, or 70,000 to 280,000 characters.
BENCHMARK(BM_DetectUrlsWithoutHost)
    ->RangeMultiplier(4)
    ->Range(10000, 40000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// One pass only, as the text is twenty times that of BM_DetectItalian.
BENCHMARK(BM_DetectTenMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The private home comes first so that user_models_dir() points into it, and the model is copied
// before any benchmark runs because detector() reads it on first use.
int main(int argc, char** argv) {
    velarion::bench::use_private_home();
    QCoreApplication app(argc, argv);
    velarion::bench::name_application({QStringLiteral("it")});
    velarion::connect_detection_to_components();
    velarion::bench::install_italian_fixture_pipeline(user_models_dir());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
