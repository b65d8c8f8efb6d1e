// Anonymizer::anonymize over the shared detector (the large Italian fixture pipeline) on 1, 4 and 16 MB of
// Italian text in one piece. The time per MB must stay flat as the text grows, and the peak memory a small
// multiple of the text. Run from the build tree, one size per process for a clean peak:
//   bench-bin/anonymize_bench --benchmark_filter=BM_Anonymize/4
// Counters: s_per_MB, peak_MB (the process's peak resident memory during the run) and peak_per_text (that
// peak divided by the text's size in MB of characters).

#include "core/anonymizer.h"
#include "core/detectors/alias_provider.h"
#include "core/detectors/presidio_detector.h"
#include "core/models_manager.h"
#include "core/session.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

using namespace velarion;

namespace {

void copy_tree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = QDir(from).relativeFilePath(p);
        if (it.fileInfo().isDir())
            QDir().mkpath(QDir(to).filePath(rel));
        else
            QFile::copy(p, QDir(to).filePath(rel));
    }
}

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

// Peak resident memory of the process since the last reset, in bytes (Linux).
qint64 peak_rss() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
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
        reset_peak_rss();
        Session session;
        AliasProvider provider(AliasStyle::PLACEHOLDER, 7);
        Anonymizer anonymizer(session, provider);
        QElapsedTimer timer;
        timer.start();
        const QString out = anonymizer.anonymize(text);
        seconds += timer.nsecsElapsed() / 1e9;
        peak = std::max(peak, peak_rss());
        benchmark::DoNotOptimize(out.size());
    }
    state.counters["s_per_MB"] = seconds / static_cast<double>(state.iterations()) / megabytes;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_text"] = static_cast<double>(peak) / 1e6 / megabytes;
}

} // namespace

BENCHMARK(BM_Anonymize)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Velarion");
    QCoreApplication::setApplicationName("Velarion");
    QSettings().setValue("languages/working", QStringList{"it"});
    const QString shared = qEnvironmentVariableIsSet("VELARION_SHARED_DIR")
                               ? qEnvironmentVariable("VELARION_SHARED_DIR")
                               : QStringLiteral(VELARION_SHARED_DIR);
    copy_tree(shared + "/fixtures/spacy/pipelines/it_test_ner_lg",
              QDir(user_models_dir()).filePath("it_core_news_lg/it_core_news_lg-3.7.0"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
