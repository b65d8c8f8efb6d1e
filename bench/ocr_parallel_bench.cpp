// The OCR pass of a 20-page scanned PDF with one engine, with eight and with as many engines as the machine
// has cores (pages per second through the real tesseract); a 2000-page scan of blank sheets (white, and
// tinted with scanner noise), whose pages hold nothing for an engine; and the structure check and the
// text-layer reading of a 2000-page text PDF, which must stay far inside the reading budget. Every file is
// made here.

#include "bench_support.h"
#include "core/document_readers/ocr_reader.h"
#include "core/document_readers/pdf_reader.h"
#include "core/document_readers/pdf_structure_check.h"
#include "reader_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

constexpr int kScannedPages = 20;
constexpr int kTextPages = 2000;
constexpr int kBlankPages = 2000;

QTemporaryDir& work_dir() {
    static QTemporaryDir dir;
    return dir;
}

// `copies` times the single page of `one`, through qpdf's page selection.
void repeat_page(const QString& one, int copies, const QString& file) {
    QStringList args{QStringLiteral("--empty"), QStringLiteral("--pages")};
    for (int i = 0; i < copies; ++i)
        args << one;
    args << QStringLiteral("--") << file;
    QProcess::execute(QStringLiteral("qpdf"), args);
}

// A scanned PDF of kScannedPages pages, each only a picture of a few lines of text.
QString scanned_pdf() {
    const QString file = work_dir().filePath(QStringLiteral("scanned.pdf"));
    if (QFileInfo::exists(file))
        return file;
    const QString one = work_dir().filePath(QStringLiteral("one.pdf"));
    readers_test::write_image_pdf(one, {QStringLiteral("Contratto di locazione"),
                                        QStringLiteral("Mario Rossi abita a Milano"),
                                        QStringLiteral("Invoice number 2024 paid")});
    repeat_page(one, kScannedPages, file);
    return file;
}

// A scan of kBlankPages sheets at 150 dpi: plain white, or off-white paper with the grain of a scanner.
QString blank_scan_pdf(bool tinted) {
    const QString name = tinted ? QStringLiteral("blank-tinted") : QStringLiteral("blank-white");
    const QString file = work_dir().filePath(name + QStringLiteral(".pdf"));
    if (QFileInfo::exists(file))
        return file;
    QImage sheet(1240, 1754, QImage::Format_RGB32);
    sheet.fill(QColor(255, 255, 255));
    if (tinted) {
        QRandomGenerator noise(7);
        for (int y = 0; y < sheet.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(sheet.scanLine(y));
            for (int x = 0; x < sheet.width(); ++x) {
                const int grain = noise.bounded(-8, 9);
                row[x] = qRgb(244 + grain, 240 + grain, 228 + grain);
            }
        }
    }
    const QString one = work_dir().filePath(name + QStringLiteral("-one.pdf"));
    readers_test::write_scan_pdf(one, sheet);
    repeat_page(one, kBlankPages, file);
    return file;
}

void BM_BlankScan2000Pages(benchmark::State& state) {
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        state.SkipWithError("tesseract or qpdf not installed");
        return;
    }
    const QString file = blank_scan_pdf(state.range(0) != 0);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(velarion::load_pdf_document(file).plain_text.size());
        } catch (const std::exception& e) {
            // The OCR pass's budget running out is a result too: the scan takes longer than a reading may.
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["workers"] = velarion::pdf_reader_internal::ocr_workers();
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(kBlankPages * state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
// 0: white sheets; 1: tinted sheets with scanner noise.
BENCHMARK(BM_BlankScan2000Pages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ScannedPdfOcr(benchmark::State& state) {
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        state.SkipWithError("tesseract or qpdf not installed");
        return;
    }
    const QString file = scanned_pdf();
    const int workers = state.range(0) > 0 ? static_cast<int>(state.range(0)) : QThread::idealThreadCount();
    velarion::pdf_reader_internal::set_ocr_workers(workers);
    for (auto _ : state)
        benchmark::DoNotOptimize(velarion::load_pdf_document(file).plain_text.size());
    velarion::pdf_reader_internal::set_ocr_workers(0);
    state.counters["workers"] = workers;
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(kScannedPages * state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
// 0 stands for the machine's cores.
BENCHMARK(BM_ScannedPdfOcr)
    ->Arg(1)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The ink check on one rendered A4 page at 144 dpi (1191 x 1684): a blank sheet is looked at whole, a
// written one only down to its first line.
void BM_InkCheckA4Page(benchmark::State& state) {
    QImage page(1191, 1684, QImage::Format_RGB32); // as Poppler renders a page
    page.fill(QColor(250, 248, 240));
    if (state.range(0) != 0)
        for (int x = 100; x < 400; ++x)
            for (int y = 150; y < 160; ++y)
                page.setPixel(x, y, qRgb(20, 20, 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(velarion::image_has_ink(page));
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// 0: a blank sheet; 1: a sheet with a line near its top.
BENCHMARK(BM_InkCheckA4Page)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

QString text_pdf() {
    const QString file = work_dir().filePath(QStringLiteral("text.pdf"));
    if (QFileInfo::exists(file))
        return file;
    QStringList pages;
    for (int p = 0; p < kTextPages; ++p) {
        QStringList lines;
        for (int l = 0; l < 40; ++l)
            lines << QStringLiteral(
                         "Pagina %1, riga %2: il signor Mario Rossi abita in Via Garibaldi 12, Roma.")
                         .arg(p + 1)
                         .arg(l + 1);
        pages << lines.join(QLatin1Char('\n'));
    }
    readers_test::write_text_pdf(file, pages);
    return file;
}

void BM_StructureCheckTextPdf(benchmark::State& state) {
    const QString file = text_pdf();
    for (auto _ : state)
        benchmark::DoNotOptimize(velarion::check_pdf_structure(file).operators);
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(kTextPages * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StructureCheckTextPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTextPdf2000Pages(benchmark::State& state) {
    const QString file = text_pdf();
    for (auto _ : state)
        benchmark::DoNotOptimize(velarion::load_pdf_document(file).plain_text.size());
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(kTextPages * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTextPdf2000Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    velarion::bench::use_private_home();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    velarion::bench::name_application({QStringLiteral("it"), QStringLiteral("en")});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
