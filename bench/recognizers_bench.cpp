// Every pattern recognizer on long runs of digits, of letters, of thousands groups and of digit groups with
// mixed separators:
// the time must grow linearly with the text (a pattern that backtracks on such runs is a defect).

#include "core/detectors/country_specific_recognizers.h"

#include <benchmark/benchmark.h>

#include <QSet>

#include <random>

namespace {

QString make_input(const QString& kind, qsizetype size) {
    std::mt19937 rng(42);
    const auto pick = [&](const QString& from) {
        return from[std::uniform_int_distribution<int>(0, from.size() - 1)(rng)];
    };
    QString out;
    out.reserve(size + 8);
    if (kind == u"digits") {
        while (out.size() < size)
            out += pick(QStringLiteral("0123456789"));
    } else if (kind == u"letters") {
        while (out.size() < size)
            out += pick(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzàéö"));
    } else if (kind == u"capitals") {
        while (out.size() < size)
            out += pick(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    } else if (kind == u"grouped") {
        // One long number in groups of three, as thousands are written.
        while (out.size() < size) {
            for (int i = 0; i < 3; ++i)
                out += pick(QStringLiteral("0123456789"));
            out += pick(QStringLiteral(".,"));
        }
    } else {
        // Groups of one to four digits (now and then letters) joined by blanks, dots, commas, hyphens,
        // slashes, apostrophes, tabs, line breaks, plus signs and currency signs.
        while (out.size() < size) {
            const int n = std::uniform_int_distribution<int>(1, 4)(rng);
            const bool letters = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
            for (int i = 0; i < n; ++i)
                out += pick(letters ? QStringLiteral("ABDEFIRSTVZ") : QStringLiteral("0123456789"));
            out += pick(QStringLiteral(" .,-/'\t\n+€$ ,.."));
        }
    }
    out.truncate(size);
    return out;
}

void run_recognizer(benchmark::State& state, velarion::RecognizerPtr recognizer, QString kind) {
    const QString text = make_input(kind, state.range(0));
    const analysis::NlpArtifacts artifacts;
    for (auto _ : state)
        benchmark::DoNotOptimize(recognizer->analyze(text, {}, artifacts));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * 2);
}

} // namespace

int main(int argc, char** argv) {
    // One instance of each recognizer: the generic ones once, for "it".
    QSet<QString> seen;
    for (const auto& r : velarion::recognizers_for_languages({"it", "en", "de", "fr", "es"})) {
        const QString entity = r->supported_entities().front();
        if (seen.contains(entity))
            continue;
        seen.insert(entity);
        for (const QString kind : {"digits", "letters", "capitals", "grouped", "separators"}) {
            const std::string name = (entity + u'/' + kind).toStdString();
            benchmark::RegisterBenchmark(name.c_str(), run_recognizer, r, kind)
                ->RangeMultiplier(2)
                ->Range(25'000, 100'000)
                ->Complexity(benchmark::oN)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
