// Anonymizer::anonymize over the shared detector (the large Italian fixture pipeline) on 1, 4 and 16 MB of
// Italian text in one piece. The time per MB must stay flat as the text grows, and the peak memory a small
// multiple of the text. Run from the build tree, one size per process for a clean peak:
//   bench-bin/anonymize_bench --benchmark_filter=BM_Anonymize/4
// Counters: s_per_MB, peak_MB (the process's peak resident memory during the run) and peak_per_text (that
// peak divided by the text's size in MB of characters).

#include "bench_support.h"
#include "core/anonymizer.h"
#include "core/detection_components.h"
#include "core/detectors/alias_provider.h"
#include "core/detectors/presidio_detector.h"
#include "core/models_manager.h"
#include "core/session.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>

using namespace velarion;

namespace {

// Letters and notices with names, places, dates, addresses, numbers and codes; the numbered values change
// from paragraph to paragraph, so the session keeps growing as a real archive would make it.
QString italian_text(qsizetype size) {
    static const char* const kNames[] = {"Mario Rossi",  "Giulia Bianchi", "Luca Ferrari", "Anna Esposito",
                                         "Marco Romano", "Chiara Colombo", "Paolo Ricci",  "Sara Marino"};
    static const char* const kCities[] = {"Milano", "Roma", "Torino", "Napoli", "Bologna", "Firenze"};
    QString out;
    out.reserve(size + 1024);
    for (int i = 0; out.size() < size; ++i) {
        const QString name = QString::fromUtf8(kNames[i % 8]);
        const QString city = QString::fromUtf8(kCities[i % 6]);
        out += QStringLiteral("Gentile %1, con riferimento alla pratica n. %2 aperta a %3 il %4/05/2023, le "
                              "confermiamo che il pagamento di %5,00 EUR è stato ricevuto. Per informazioni "
                              "scriva a cliente%2@example.it oppure chiami il numero 347 %6. La sede di %3 "
                              "in via Garibaldi %7 resta a sua disposizione dal lunedì al venerdì.\n")
                   .arg(name)
                   .arg(100000 + i)
                   .arg(city)
                   .arg(1 + i % 28)
                   .arg(100 + i % 900)
                   .arg(1000000 + (i * 7919) % 9000000)
                   .arg(1 + i % 150);
    }
    out.truncate(size);
    return out;
}

// A figure of the process's resident memory in bytes (Linux): "VmHWM" its peak since the last reset,
// "VmRSS" what it holds now; -1 when it cannot be read.
qint64 rss_bytes(const char* field) {
    const long kb = velarion::bench::status_kb(field);
    return kb < 0 ? -1 : qint64{kb} * 1024;
}

void BM_Anonymize(benchmark::State& state) {
    static bool loaded = [] {
        PresidioDetector::reload();
        return true;
    }();
    benchmark::DoNotOptimize(loaded);
    const qsizetype megabytes = state.range(0);
    const QString text = italian_text(megabytes * 1000 * 1000);
    double seconds = 0;
    qint64 peak = 0;
    for (auto _ : state) {
        velarion::bench::reset_peak_rss();
        Session session;
        AliasProvider provider(AliasStyle::PLACEHOLDER, 7);
        Anonymizer anonymizer(session, provider);
        QElapsedTimer timer;
        timer.start();
        const QString out = anonymizer.anonymize(text);
        seconds += timer.nsecsElapsed() / 1e9;
        peak = std::max(peak, rss_bytes("VmHWM"));
        benchmark::DoNotOptimize(out.size());
    }
    state.counters["s_per_MB"] = seconds / static_cast<double>(state.iterations()) / megabytes;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_text"] = static_cast<double>(peak) / 1e6 / megabytes;
}

// The anonymizer alone, given the findings (names, places, case numbers, e-mail addresses, dates) of the
// same text: overlap resolution, aliases and the output. Its time per MB must be flat; peak_over_text is the
// memory it adds at its peak, over what the process held before the call, per MB of text.
void BM_AnonymizeGivenFindings(benchmark::State& state) {
    const qsizetype megabytes = state.range(0);
    const QString text = italian_text(megabytes * 1000 * 1000);
    static const QRegularExpression spots(
        QStringLiteral("(Mario Rossi|Giulia Bianchi|Luca Ferrari|Anna Esposito|Marco Romano|Chiara Colombo|"
                       "Paolo Ricci|Sara Marino)|(Milano|Roma|Torino|Napoli|Bologna|Firenze)|"
                       "(cliente\\d+@example\\.it)|(\\d+/05/2023)|(\\b\\d{6}\\b)"));
    static const QString kTypes[] = {"PERSON", "LOCATION", "EMAIL_ADDRESS", "DATE_TIME", "IT_PRATICA"};
    std::vector<DetectedEntity> findings;
    for (auto it = spots.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        int group = 1;
        while (m.capturedStart(group) < 0)
            ++group;
        findings.push_back(
            DetectedEntity{kTypes[group - 1], m.capturedStart(0), m.capturedEnd(0), m.captured(0), 0.85});
        // A second, shorter finding inside every name, as a pipeline and a pattern would both report.
        if (group == 1)
            findings.push_back(DetectedEntity{QStringLiteral("PERSON"), m.capturedStart(0),
                                              m.capturedStart(0) + 5, m.captured(0).left(5), 0.6});
    }
    double seconds = 0;
    qint64 added = 0;
    for (auto _ : state) {
        const qint64 before = rss_bytes("VmRSS");
        velarion::bench::reset_peak_rss();
        Session session;
        AliasProvider provider(AliasStyle::PLACEHOLDER, 7);
        Anonymizer anonymizer(session, provider, [&](const QString&, const QString&) { return findings; });
        QElapsedTimer timer;
        timer.start();
        const QString out = anonymizer.anonymize(text);
        seconds += timer.nsecsElapsed() / 1e9;
        added = std::max(added, rss_bytes("VmHWM") - before);
        benchmark::DoNotOptimize(out.size());
    }
    state.counters["findings"] = static_cast<double>(findings.size());
    state.counters["s_per_MB"] = seconds / static_cast<double>(state.iterations()) / megabytes;
    state.counters["peak_over_text"] = static_cast<double>(added) / 1e6 / megabytes;
}

} // namespace

BENCHMARK(BM_Anonymize)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AnonymizeGivenFindings)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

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
