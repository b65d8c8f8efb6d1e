// The windowed program's two waits a person notices, with the Italian fixture pipeline as the installed
// model, on the offscreen platform:
//   - from start to a painted main window: the detector built from the model (on a worker, as the start-up
//     does), the window built, shown and painted;
//   - from Anonymize to painted output on a 20-page text PDF that the window has loaded.
// Run from the build tree: bench-bin/main_window_bench
#include "bench_support.h"
#include "core/detectors/presidio_detector.h"
#include "core/document_readers/document_models.h"
#include "core/i18n.h"
#include "core/models_manager.h"
#include "core/utils/paths.h"
#include "ui/components/user_prompt.h"
#include "ui/main_window.h"
#include "ui/main_window_startup.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>

#include <benchmark/benchmark.h>

using namespace velarion;

namespace {

QString g_pdf;

// No person answers here: every message is kept, and a benchmark that met one reports it as its error.
class RecordingPrompt : public ui::UserPrompt {
public:
    ui::MessageAnswer message(QWidget*, const ui::MessageRequest& request) override {
        messages << request.title + QStringLiteral(": ") + request.text;
        return {};
    }
    ui::FileAnswer file(QWidget*, const ui::FileRequest&) override { return {}; }
    QStringList messages;
};
RecordingPrompt* g_prompt = nullptr;

// Twenty A4 pages of letter text with names, fiscal codes, IBANs and e-mail addresses.
void write_pdf(const QString& path) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(10);
    painter.setFont(font);
    for (int page = 0; page < 20; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < 45; ++line) {
            const QString text =
                line % 3 == 0
                    ? QStringLiteral(
                          "Il signor Mario Rossi, nato a Milano, scrive a mario.rossi%1@example.it.")
                          .arg(page * 45 + line)
                : line % 3 == 1
                    ? QStringLiteral("Codice fiscale RSSMRA85T10A562S, conto IT60X0542811101000000123456.")
                    : QStringLiteral("La dottoressa Giulia Bianchi di Bologna ha firmato il contratto.");
            painter.drawText(40, 50 + line * 16, text);
        }
    }
}

void paint(QWidget& window) {
    window.show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(window.grab());
}

void BM_StartToPaintedWindow(benchmark::State& state) {
    for (auto _ : state) {
        PresidioDetector::reload(); // the model is read again, as at a fresh start
        std::unique_ptr<ui::MainWindow> window = ui::make_main_window();
        paint(*window);
        window->mark_session_saved();
    }
}

void BM_AnonymizeTwentyPages(benchmark::State& state) {
    ui::MainWindow window(PresidioDetector::instance(), QString());
    window.load_files({g_pdf});
    paint(window);
    if (!window.current_loaded_document()) {
        state.SkipWithError("the PDF was not read");
        return;
    }
    for (auto _ : state) {
        window.on_anonymize();
        QApplication::processEvents();
        benchmark::DoNotOptimize(window.grab());
    }
    if (!g_prompt->messages.isEmpty())
        state.SkipWithError(g_prompt->messages.join(u'\n').toStdString().c_str());
    else if (!window.current_anonymized_document())
        state.SkipWithError("the run made no output");
    state.counters["characters"] = static_cast<double>(window.current_loaded_document()->plain_text.size());
    window.mark_session_saved();
}

} // namespace

BENCHMARK(BM_StartToPaintedWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AnonymizeTwentyPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Velarion");
    QCoreApplication::setApplicationName("Velarion");
    QSettings().setValue("languages/working", QStringList{"it"});
    // The data files (catalogs, icons) lie beside the program in the build tree's bin folder.
    set_application_dir(QDir(QCoreApplication::applicationDirPath() + "/../bin").absolutePath());
    init_i18n(QStringLiteral("en"));
    velarion::bench::install_italian_fixture_pipeline(user_models_dir());
    g_pdf = home.path() + "/venti-pagine.pdf";
    write_pdf(g_pdf);
    RecordingPrompt prompt;
    ui::ScopedUserPrompt installed(prompt);
    g_prompt = &prompt;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
