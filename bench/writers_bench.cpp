// Pages per second of the two page writers that scale with page count: stream replacement (on a 50-page
// PDF of plain Helvetica strings, and on one of compressed glyph codes through a subset CID font, as most
// generators write) and the visual overlay, each on a PDF made here.

#include "core/document_writers/pdf_stream_writer.h"
#include "core/document_writers/pdf_writer.h"
#include "core/utils/paths.h"
#include "pdf_fixtures.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int PAGES = 50;

std::vector<QStringList> letter_pages() {
    std::vector<QStringList> pages;
    for (int p = 0; p < PAGES; ++p) {
        QStringList lines;
        for (int l = 0; l < 30; ++l)
            lines << QStringLiteral("Riga %1: il signor Mario Rossi abita in Via Roma 12 a Milano.").arg(l);
        pages.push_back(lines);
    }
    return pages;
}

const velarion::MappingRows ROWS = {{"PERSON", "Mario Rossi", "Luca Bianco"},
                                    {"LOCATION", "Via Roma 12", "Via Pisa 34"},
                                    {"LOCATION", "Milano", "Torino"}};

QTemporaryDir& work_dir() {
    static QTemporaryDir dir;
    return dir;
}

// Stream replacement of the letter pages as `make` writes them.
void stream_replacement(benchmark::State& state, const QString& name,
                        void (*make)(const QString&, const std::vector<QStringList>&)) {
    const QString source = work_dir().filePath(name + ".pdf");
    make(source, letter_pages());
    const QString output = work_dir().filePath(name + "-out.pdf");
    int replaced = 0;
    for (auto _ : state) {
        const auto result = velarion::write_anonymized_pdf_stream(source, output, ROWS);
        replaced = result.replaced_count;
        benchmark::DoNotOptimize(replaced);
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(PAGES * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["replaced"] = replaced;
}

void BM_StreamReplacement(benchmark::State& state) {
    stream_replacement(state, "stream", velarion::testing::make_uncompressed_pdf);
}
BENCHMARK(BM_StreamReplacement)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamReplacementGlyphs(benchmark::State& state) {
    stream_replacement(state, "glyphs", velarion::testing::make_text_pdf);
}
BENCHMARK(BM_StreamReplacementGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VisualOverlay(benchmark::State& state) {
    const QString source = work_dir().filePath("overlay.pdf");
    velarion::testing::make_text_pdf(source, letter_pages());
    const QString output = work_dir().filePath("overlay-out.pdf");
    // The pages are made ready on as many threads as VELARION_WORKERS says.
    qputenv("VELARION_WORKERS", QByteArray::number(state.range(0)));
    for (auto _ : state) {
        const int n = velarion::pdf_writer_internal::write_overlay_pdf(source, output, ROWS);
        benchmark::DoNotOptimize(n);
    }
    qunsetenv("VELARION_WORKERS");
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(PAGES * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VisualOverlay)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The application folder of the build tree holds resources/ (the DejaVu Sans font).
    velarion::set_application_dir(QDir(QCoreApplication::applicationDirPath() + "/../bin").absolutePath());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
