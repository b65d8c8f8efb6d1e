// Times the real `velarion --batch` over 100 text files of 20 kB and over 10 PDFs of 20 pages, with the
// large Italian fixture pipeline installed as the Italian model in a private user folder, with the workers
// the argument gives (VELARION_WORKERS; 0: the variable left out, so the machine's cores).
// Counters: files/s and MB/s of input.

#include "bench_support.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Stored as UTF-8 bytes. The text files get them as they are, while the PDFs decode them first, so
// that left(90) counts characters and can't cut an accented letter in half.
const char* const kParagraph =
    "Gentile Mario Rossi, le scriviamo in merito al contratto firmato a Roma il 12 marzo 2023 con la "
    "società Alfa Servizi S.r.l. Il pagamento di 1.250,00 EUR sarà addebitato sul conto "
    "IT60X0542811101000000123456; per domande scriva a mario.rossi@example.com o chiami il 347 123 4567. "
    "Il codice fiscale RSSMRA85T10A562S risulta registrato presso la sede di Milano. Cordiali saluti.\n";

// Everything the child process reads or writes lies below root, a temporary folder removed with
// this object. The byte totals count input only and feed the MB/s counter.
struct Fixture {
    QTemporaryDir root;
    QStringList txt_files;
    QStringList pdf_files;
    qint64 txt_bytes = 0;
    qint64 pdf_bytes = 0;
    bool ready = false;
};

// Built on the first call and kept for all benchmarks. When the pipeline folder is missing, the
// function returns with ready still false, and run_batch turns that into an error; a later call
// looks for the folder again.
Fixture& fixture() {
    static Fixture f;
    if (f.ready)
        return f;
    const QString pipeline = QStringLiteral(VELARION_SHARED_DIR "/fixtures/spacy/pipelines/it_test_ner_lg");
    if (!QFileInfo::exists(pipeline + "/config.cfg"))
        return f;
    const QString root = f.root.path();
    // The data/Velarion/Velarion part is what Qt derives from XDG_DATA_HOME plus organization and
    // application name, so it has to agree with the variable run_batch sets.
    velarion::bench::copy_tree(pipeline,
                               root + "/data/Velarion/Velarion/models/it_core_news_lg/it_core_news_lg-3.7.0");
    QDir().mkpath(root + "/config/Velarion");
    // Qt keeps a settings key such as languages/working in a section named after its first part,
    // so this is the same key that name_application writes through QSettings.
    QFile conf(root + "/config/Velarion/Velarion.conf");
    conf.open(QIODevice::WriteOnly);
    conf.write("[languages]\nworking=it\n");
    conf.close();

    QDir().mkpath(root + "/in");
    QByteArray text;
    // Whole paragraphs are added until the limit is reached, so each file is 20,000 bytes plus at
    // most part of one paragraph.
    while (text.size() < 20000)
        text += kParagraph;
    for (int i = 0; i < 100; ++i) {
        const QString path = QStringLiteral("%1/in/lettera_%2.txt").arg(root).arg(i);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
        f.txt_files << path;
        f.txt_bytes += text.size();
    }
    for (int i = 0; i < 10; ++i) {
        const QString path = QStringLiteral("%1/in/fattura_%2.pdf").arg(root).arg(i);
        {
            // The inner block ends the painter first and then the writer, which completes the PDF
            // on disk before its size is read below.
            QPdfWriter writer(path);
            // At 72 dots per inch one drawing unit is one point, so the pixel sizes and positions
            // below are points on the page.
            writer.setResolution(72);
            QPainter painter(&writer);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(10);
            painter.setFont(font);
            for (int page = 0; page < 20; ++page) {
                // A new writer already has its first page, so asking for one at page 0 too would
                // give 21 pages.
                if (page > 0)
                    writer.newPage();
                // y is raised before each line is drawn, so the forty baselines run from 56 to
                // 680.
                int y = 40;
                for (int line = 0; line < 40; ++line)
                    painter.drawText(40, y += 16, QString::fromUtf8(kParagraph).left(90));
            }
        }
        f.pdf_files << path;
        f.pdf_bytes += QFileInfo(path).size();
    }
    // Set last, so ready means that the model, settings and input files have all been gone
    // through.
    f.ready = true;
    return f;
}

// Each iteration runs the whole program once, so the time includes process start and model loading
// as well as the documents.
void run_batch(benchmark::State& state, const QStringList& files, qint64 bytes) {
    Fixture& f = fixture();
    if (!f.ready) {
        state.SkipWithError("reference fixtures not found");
        return;
    }
    // A copy of this process's environment: the overrides reach only the child, which also
    // inherits the offscreen platform set in main.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", f.root.path() + "/data");
    env.insert("XDG_CONFIG_HOME", f.root.path() + "/config");
    // Zero must remove the variable rather than just not set it, or a value exported in the
    // calling shell would reach the child.
    if (state.range(0) > 0)
        env.insert("VELARION_WORKERS", QString::number(state.range(0)));
    else
        env.remove("VELARION_WORKERS");
    for (auto _ : state) {
        // Each run starts without earlier output. The removal is inside the timed loop and counts
        // towards the result.
        QDir(f.root.path() + "/out").removeRecursively();
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELARION_EXECUTABLE),
                      QStringList{"--batch"} + files + QStringList{"--out", f.root.path() + "/out"});
        // -1 waits without limit; the default gives up after 30 seconds, which a slow run may
        // exceed.
        process.waitForFinished(-1);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            // Only the last 500 bytes of the error output are kept, where the final message of a
            // failed run normally stands.
            const QByteArray message = "exit status " + QByteArray::number(process.exitCode()) + ": " +
                                       process.readAllStandardError().right(500);
            state.SkipWithError(message.constData());
            return;
        }
    }
    // The library multiplies an iteration-invariant rate by the iterations before dividing by the
    // time: 100 files at 4 s per run give 25 files/s, however many runs were made.
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// fixture() is called for the arguments, before the timed loop, so making the input files is not
// measured.
void BM_Batch100Txt20kB(benchmark::State& state) {
    run_batch(state, fixture().txt_files, fixture().txt_bytes);
}
void BM_Batch10Pdf20Pages(benchmark::State& state) {
    run_batch(state, fixture().pdf_files, fixture().pdf_bytes);
}

// Real time is needed because the work is done in a child process, whose CPU time this process's
// own clock does not show.
BENCHMARK(BM_Batch100Txt20kB)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Batch10Pdf20Pages)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

// The platform must be chosen before the application object is made, and that object must exist
// before fixture() uses fonts to paint the PDFs.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
