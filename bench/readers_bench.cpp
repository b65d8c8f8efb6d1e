// Throughput of the readers: pages per second of a 100-page PDF with a text layer and of a scanned page
// through the real OCR engine, megabytes per second of a large TXT and a large DOCX. Every file is made here.

#include "bench_support.h"
#include "core/document_readers/docx_reader.h"
#include "core/document_readers/pdf_reader.h"
#include "core/document_readers/reader_factory.h"
#include "core/document_readers/txt_reader.h"
#include "reader_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Used both to build the PDF and to scale the rate, so the reported pages always match the pages
// in the file.
constexpr int kPdfPages = 100;

// The folder is created on the first call and removed when the static is destroyed at exit. Until
// then every benchmark keeps its input here under its own file name.
QTemporaryDir& work_dir() {
    static QTemporaryDir dir;
    return dir;
}

// The number makes each line of a page or file differ from its neighbours.
QString line(int i) {
    return QStringLiteral(
               "Riga %1: il signor Mario Rossi, nato a Roma il 12/03/1980, abita in Via Garibaldi 12.")
        .arg(i);
}

void BM_TextPdfPages(benchmark::State& state) {
    const QString file = work_dir().filePath(QStringLiteral("text.pdf"));
    // The library may call this function several times while it settles the iteration count; the
    // check lets later calls reuse the file.
    if (!QFileInfo::exists(file)) {
        QStringList pages;
        for (int p = 0; p < kPdfPages; ++p) {
            QStringList lines;
            for (int l = 0; l < 35; ++l)
                lines << line(l);
            pages << lines.join(QLatin1Char('\n'));
        }
        readers_test::write_text_pdf(file, pages);
    }
    // Only this loop is timed, so building the input above costs nothing in the result.
    // DoNotOptimize keeps the compiler from dropping the unused size.
    for (auto _ : state)
        benchmark::DoNotOptimize(velarion::load_pdf_document(file).plain_text.size());
    // kIsRate divides the total by the elapsed time: 3 iterations over 100 pages in 2 seconds give
    // 150 pages/s.
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(kPdfPages * state.iterations()), benchmark::Counter::kIsRate);
}
// Real time makes the rate count wall-clock time, including waits for other threads or processes
// that this thread's CPU time would miss.
BENCHMARK(BM_TextPdfPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScannedPageOcr(benchmark::State& state) {
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty()) {
        // SkipWithError does not leave the function, hence the return before any file is made or
        // timed.
        state.SkipWithError("tesseract not installed");
        return;
    }
    const QString file = work_dir().filePath(QStringLiteral("scan.pdf"));
    if (!QFileInfo::exists(file))
        readers_test::write_image_pdf(file, {QStringLiteral("Contratto di locazione"),
                                             QStringLiteral("Mario Rossi abita a Milano"),
                                             QStringLiteral("Invoice number 2024 paid")});
    for (auto _ : state)
        benchmark::DoNotOptimize(velarion::load_pdf_document(file).plain_text.size());
    // One iteration counts as one page, so the scan must stay a single page for this rate to hold.
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScannedPageOcr)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeTxt(benchmark::State& state) {
    const QString file = work_dir().filePath(QStringLiteral("large.txt"));
    if (!QFileInfo::exists(file)) {
        QByteArray bytes;
        // Stops at the first line that reaches 64 MiB, so the file can exceed it by part of a
        // line; the rate uses the real size read back below.
        for (int i = 0; bytes.size() < 64 * 1024 * 1024; ++i)
            bytes += line(i).toUtf8() + "\r\n";
        readers_test::write_bytes(file, bytes);
    }
    const double megabytes = static_cast<double>(QFileInfo(file).size()) / (1024.0 * 1024.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(velarion::load_document(file).plain_text.size());
    state.counters["MB/s"] =
        benchmark::Counter(megabytes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LargeTxt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeDocx(benchmark::State& state) {
    const QString file = work_dir().filePath(QStringLiteral("large.docx"));
    if (!QFileInfo::exists(file)) {
        QString body;
        for (int i = 0; i < 40000; ++i) {
            // Paragraphs 0, 50, 100 and so on are headings, 800 of the 40000; the style id must
            // match the one defined in write_docx below.
            body += readers_test::paragraph(i % 50 == 0 ? QStringLiteral("Heading2") : QString(),
                                            readers_test::run(line(i)));
            // Adds a one-row, two-cell table after every 500th paragraph starting with the first,
            // 80 in all.
            if (i % 500 == 0)
                body += QStringLiteral("<w:tbl><w:tr><w:tc>") +
                        readers_test::paragraph(QString(), readers_test::run(QStringLiteral("Nome"))) +
                        QStringLiteral("</w:tc><w:tc>") +
                        readers_test::paragraph(QString(), readers_test::run(line(i))) +
                        QStringLiteral("</w:tc></w:tr></w:tbl>");
        }
        readers_test::write_docx(
            file, body,
            QStringLiteral("<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading "
                           "2\"/></w:style>"));
    }
    // Measured on the uncompressed document text, the bytes the reader actually parses.
    const double megabytes =
        static_cast<double>(velarion::read_docx(file).toUtf8().size()) / (1024.0 * 1024.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(velarion::load_docx_document(file).plain_text.size());
    state.counters["text MB/s"] =
        benchmark::Counter(megabytes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Same iterations measured against the packed file size, so the two rates differ by the
    // compression ratio.
    state.counters["file MB/s"] =
        benchmark::Counter(static_cast<double>(QFileInfo(file).size()) / (1024.0 * 1024.0) *
                               static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LargeDocx)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    velarion::bench::use_private_home();
    // Must precede the QGuiApplication constructor, which picks the platform plugin; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    velarion::bench::name_application({QStringLiteral("it"), QStringLiteral("en")});
    // Takes the benchmark flags out of argv; the benchmarks themselves were registered by the
    // BENCHMARK macros before main began.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
