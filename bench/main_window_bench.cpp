// The windowed program's waits a person notices, with the Italian fixture pipeline as the installed model,
// on the offscreen platform:
//   - from start to a painted main window: the detector built from the model (on the thread pool, as the
//     start-up does), the window built, shown and painted;
//   - from Anonymize to painted output on a 20-page text PDF that the window has loaded;
//   - the mapping views (the viewer and the De-anonymize tab's table) filled with 10,000 mappings, and
//     refreshed in place after a run added rows and changed aliases, up to the painted window;
//   - after a run over a 2 MB text, the window's own part: from the run's result to the painted window.
// Run from the build tree: bench-bin/main_window_bench
#include "bench_support.h"
#include "core/detection_components.h"
#include "core/detectors/presidio_detector.h"
#include "core/document_readers/document_models.h"
#include "core/i18n.h"
#include "core/models_manager.h"
#include "core/utils/paths.h"
#include "ui/anonymize_tab.h"
#include "ui/components/background_task.h"
#include "ui/components/user_prompt.h"
#include "ui/deanonymize_tab.h"
#include "ui/input_panel.h"
#include "ui/main_window.h"
#include "ui/main_window_startup.h"
#include "ui/mapping_table_model.h"
#include "ui/mapping_viewer.h"
#include "ui/session_controller.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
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

// Handles events until the windows' background work has delivered its outcome.
void settle() {
    do
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    while (ui::BackgroundTask::running_count() > 0);
}

// `count` mappings of four kinds, as a long document gives them.
std::vector<MappingTriple> many_rows(int count, int from = 0) {
    static const char* types[] = {"PERSON", "EMAIL_ADDRESS", "LOCATION", "IBAN_CODE"};
    std::vector<MappingTriple> rows;
    for (int i = from; i < from + count; ++i)
        rows.push_back({QString::fromLatin1(types[i % 4]), QStringLiteral("Valore originale %1").arg(i),
                        QStringLiteral("Alias %1").arg(i)});
    return rows;
}

void BM_StartToPaintedWindow(benchmark::State& state) {
    for (auto _ : state) {
        PresidioDetector::reload(); // the model is read again, as at a fresh start
        std::optional<ui::DetectorLoad> loaded;
        QObject owner;
        ui::BackgroundTask::start(
            &owner, [](ui::TaskControl&) { return ui::load_shared_detector(); },
            [&loaded](ui::TaskResult<ui::DetectorLoad>& result) { loaded = *result.value; });
        settle();
        std::unique_ptr<ui::MainWindow> window = ui::make_main_window(std::move(*loaded));
        paint(*window);
        window->controller()->mark_session_saved();
    }
}

void BM_AnonymizeTwentyPages(benchmark::State& state) {
    ui::MainWindow window(PresidioDetector::instance(), QString());
    window.input_panel()->load_files({g_pdf});
    settle();
    paint(window);
    if (!window.controller()->loaded_document()) {
        state.SkipWithError("the PDF was not read");
        return;
    }
    for (auto _ : state) {
        window.anonymize_tab()->on_anonymize();
        settle();
        benchmark::DoNotOptimize(window.grab());
    }
    if (!g_prompt->messages.isEmpty())
        state.SkipWithError(g_prompt->messages.join(u'\n').toStdString().c_str());
    else if (!window.controller()->anonymized_document())
        state.SkipWithError("the run made no output");
    state.counters["characters"] =
        static_cast<double>(window.controller()->loaded_document()->plain_text.size());
    window.controller()->mark_session_saved();
}

// The window's mapping views filled with a session of `range(0)` mappings (a loaded session), or, with
// `range(1)` set, refreshed after a run added a hundred rows and changed a hundred aliases; up to the
// painted window.
void BM_MappingViews(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool refresh = state.range(1) != 0;
    ui::MainWindow window(PresidioDetector::instance(), QString());
    paint(window);
    ui::SessionController& controller = *window.controller();
    for (auto _ : state) {
        state.PauseTiming();
        Session session;
        for (const MappingTriple& row : many_rows(count))
            session.register_alias(row.entity_type, row.original, row.alias);
        if (refresh) {
            controller.adopt_session(session);
            QApplication::processEvents();
            for (const MappingTriple& row : many_rows(100, count))
                controller.session().register_alias(row.entity_type, row.original, row.alias);
            for (int i = 0; i < count; i += count / 100)
                controller.session().update_alias(QStringLiteral("PERSON"),
                                                  QStringLiteral("Valore originale %1").arg(i - i % 4),
                                                  QStringLiteral("Nuovo alias %1").arg(i));
        } else {
            controller.new_session();
            QApplication::processEvents();
        }
        state.ResumeTiming();
        if (refresh)
            controller.mappings_edited();
        else
            controller.adopt_session(std::move(session));
        benchmark::DoNotOptimize(window.grab());
    }
    state.counters["viewer rows"] = window.anonymize_tab()->mapping_viewer()->model()->rowCount();
    state.counters["table rows"] = window.deanonymize_tab()->deanon_mapping_model()->rowCount();
    controller.mark_session_saved();
}

// A letter of about 2 MB with `distinct` different addresses and names among its repeated lines.
QString two_megabyte_letter(int distinct) {
    QString text;
    text.reserve(2 * 1024 * 1024 + 512);
    for (int i = 0; text.size() < 2 * 1024 * 1024; ++i) {
        const int n = i % distinct;
        text += QStringLiteral("Gentile cliente, la pratica %1 è stata inoltrata a cliente%2@example.it; "
                               "per chiarimenti scriva a ufficio%3@example.org entro la fine del mese.\n")
                    .arg(i)
                    .arg(n)
                    .arg(n);
    }
    return text;
}

// After a run over a 2 MB text that a first run has already anonymized: the time from the run's result
// (its work ended) to the window painted with the new output and mapping views.
void BM_WindowAfterRunOnTwoMegabytes(benchmark::State& state) {
    ui::MainWindow window(PresidioDetector::instance(), QString());
    window.input_panel()->input_edit()->setPlainText(two_megabyte_letter(2000));
    paint(window);
    window.anonymize_tab()->on_anonymize();
    settle();
    for (auto _ : state) {
        QElapsedTimer since_result;
        window.anonymize_tab()->on_anonymize();
        // The run's task is the newest child of the controller.
        const QList<ui::BackgroundTask*> tasks = window.controller()->findChildren<ui::BackgroundTask*>();
        if (tasks.isEmpty()) {
            state.SkipWithError("no run started");
            return;
        }
        QObject::connect(tasks.last(), &ui::BackgroundTask::work_ended,
                         [&since_result] { since_result.start(); });
        settle();
        benchmark::DoNotOptimize(window.grab());
        state.SetIterationTime(static_cast<double>(since_result.nsecsElapsed()) / 1e9);
    }
    if (!g_prompt->messages.isEmpty())
        state.SkipWithError(g_prompt->messages.join(u'\n').toStdString().c_str());
    state.counters["characters"] =
        static_cast<double>(window.input_panel()->input_edit()->toPlainText().size());
    state.counters["mappings"] = static_cast<double>(window.controller()->session().mapping_count());
    window.controller()->mark_session_saved();
}

} // namespace

BENCHMARK(BM_StartToPaintedWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AnonymizeTwentyPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MappingViews)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->ArgNames({"mappings", "refresh"});
BENCHMARK(BM_WindowAfterRunOnTwoMegabytes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) {
    velarion::bench::use_private_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    velarion::bench::name_application({QStringLiteral("it")});
    // The data files (catalogs, icons) lie beside the program in the build tree's bin folder.
    set_application_dir(QDir(QCoreApplication::applicationDirPath() + "/../bin").absolutePath());
    init_i18n(QStringLiteral("en"));
    velarion::bench::install_italian_fixture_pipeline(user_models_dir());
    // The windows reach the detector through the installed components, as the program's entry connects them.
    connect_detection_to_components();
    g_pdf = qEnvironmentVariable("HOME") + "/venti-pagine.pdf";
    write_pdf(g_pdf);
    RecordingPrompt prompt;
    ui::ScopedUserPrompt installed(prompt);
    g_prompt = &prompt;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
