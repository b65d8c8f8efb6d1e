// Process entry: module set-up, then the batch branch or the windowed program.

#include "core/batch_args.h"
#include "core/batch_components.h"
#include "core/batch_processor.h"
#include "core/crash_capture.h"
#include "core/detection_components.h"
#include "core/detectors/alias_provider.h"
#include "core/telemetry/app_open.h"
#include "core/utils/dotenv.h"
#include "core/utils/logging.h"
#include "core/utils/paths.h"
#include "core/utils/profiling.h"
#include "core/utils/termination_cleanup.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/main_window_startup.h"
#include "ui/pending_downloads.h"
#include "ui/setup_wizard/wizard.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace {

// Module set-up: logging first, so every later step can report; the profiler's first use is time zero of
// every timing mark; the dotenv file is merged before anything reads the configuration, and never
// overrides a variable the real environment sets.
void set_up_process() {
    velarion::logging::configure_root(velarion::logging::Level::Info);
    velarion::StartupProfiler& profiler = velarion::StartupProfiler::instance();
    profiler.mark(QStringLiteral("Inizio esecuzione main"));
    velarion::dotenv::load_dotenv(velarion::application_dir() + QStringLiteral("/.env"));
    // The components are linked into the executable, so loading them is immediate; the marks keep their
    // place in the start-up record.
    profiler.mark(QStringLiteral("Import SetupWizard completato"));
    profiler.mark(QStringLiteral("Import download_runner completato"));
    profiler.mark(QStringLiteral("Import theme completato"));
    profiler.mark(QStringLiteral("Import i18n completato"));
}

QStringList arguments_of(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

void write_to(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void write_stderr(const QString& text) {
    write_to(stderr, text);
}

const QString kNoDisplayMessage =
    QStringLiteral("Velarion: le finestre hanno bisogno di un display grafico, che qui non c'è. Senza "
                   "finestre si lavora con --batch (velarion --help).\n");

QString usage_text(const QString& prog) {
    return QStringLiteral("usage: %1 [FILE ...]\n"
                          "       %1 --batch FILE ... --out OUT [options]\n\n"
                          "Without --batch, opens the main window with the files named (the window needs a "
                          "display).\n"
                          "With --batch, anonymizes the files without a window; %1 --batch --help lists its "
                          "options.\n")
        .arg(prog);
}

// Whether the windows can have a screen: a platform chosen through QT_QPA_PLATFORM decides for itself,
// otherwise an X11 or Wayland display must be named.
bool display_named() {
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While the application object is made: Qt ends the process with abort() when no platform can be opened (a
// display that is named but cannot be reached); the user gets the reason and an ordinary exit status instead.
QtMessageHandler g_previous_handler = nullptr;

void on_qt_message_during_start(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previous_handler)
        g_previous_handler(type, context, message);
    else
        write_stderr(message + u'\n');
    if (type == QtFatalMsg) {
        write_stderr(kNoDisplayMessage);
        ::_exit(1);
    }
}

int run_batch(char** argv, const QStringList& args) {
    try {
        const velarion::BatchArgs parsed = velarion::BatchArgs::parse(args);
        velarion::prepare_batch_components();
        // The per-user folders (installed models, OCR data) are those of the windowed program, which names
        // itself before anything asks for a standard path. PDF output needs a GUI application object; batch
        // mode never shows a window, so it runs on the offscreen platform whatever the environment says.
        QCoreApplication::setOrganizationName(QStringLiteral("Velarion"));
        QCoreApplication::setApplicationName(QStringLiteral("Velarion"));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int app_argc = 1;
        QGuiApplication app(app_argc, argv);
        velarion::BatchOptions options;
        options.format = parsed.format;
        if (parsed.style)
            options.style = velarion::alias_style_from_value(*parsed.style);
        options.session_per_file = parsed.session_per_file;
        options.verbose = parsed.verbose;
        options.report_path = parsed.report;
        velarion::BatchProcessor processor(parsed.files, parsed.out, std::move(options));
        return processor.run();
    } catch (const velarion::ExitRequest&) {
        throw;
    } catch (const std::exception& e) {
        write_stderr(QStringLiteral("Batch mode error: ") + QString::fromUtf8(e.what()) + u'\n');
        return 2;
    }
}

int run_windowed(int& argc, char** argv, const QStringList& args) {
    if (!display_named()) {
        write_stderr(kNoDisplayMessage);
        return 1;
    }
    velarion::set_windows_app_user_model_id();
    g_previous_handler = qInstallMessageHandler(on_qt_message_during_start);
    velarion::Application app(argc, argv);
    qInstallMessageHandler(g_previous_handler);
    velarion::ui::prepare_windowed_application(app);
    velarion::ui::StartupHooks hooks;
    hooks.needs_wizard = &velarion::ui::SetupWizard::needs_wizard;
    hooks.run_wizard = [] {
        velarion::ui::SetupWizard wizard;
        return wizard.exec() == QDialog::Accepted;
    };
    // Declined or failed downloads let the window open with what is installed.
    hooks.run_pending_downloads = [] {
        const velarion::ui::PendingDownloads outcome = velarion::ui::run_pending_downloads();
        return outcome == velarion::ui::PendingDownloads::NothingPending ||
               outcome == velarion::ui::PendingDownloads::Installed;
    };
    velarion::ui::StartupOutcome outcome = velarion::ui::start_windowed(app, args, hooks);
    if (outcome.exit_code)
        return *outcome.exit_code;
    // Once the window is shown the usage ping goes out on its own thread; its failures are only logged.
    QObject::connect(outcome.startup.get(), &velarion::ui::WindowStartup::window_shown, &app,
                     [] { velarion::telemetry::send_app_open_ping(); });
    QObject::connect(outcome.startup.get(), &velarion::ui::WindowStartup::failed, &app,
                     [](int code) { QCoreApplication::exit(code); });
    return velarion::Application::exec();
}

// The end of the windowed program, once its windows and application object are gone: usage pings still in
// flight get a moment to end. One that has not ended by then is abandoned with the process, which ends at
// once instead of running the statics' clean-up while that ping's network library is still at work.
int end_windowed(int code) {
    if (!velarion::telemetry::wait_for_pending_pings(velarion::telemetry::kQuitWaitForPings)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything makes a temporary file or starts a child process, on both roads: Ctrl-C or SIGTERM
    // then removes what the run left in progress and ends the process with the signal's own status.
    velarion::termination_cleanup::install();
    set_up_process();
    velarion::install_fatal_exception_hook();
    // Detection asks the installed components for the working languages and their pipelines.
    velarion::connect_detection_to_components();
    const QStringList args = arguments_of(argc, argv);
    try {
        if (args.mid(1).contains(QStringLiteral("--batch")))
            return run_batch(argv, args);
        // The usage needs no window, and so no display.
        if (args.mid(1).contains(QStringLiteral("--help")) || args.mid(1).contains(QStringLiteral("-h"))) {
            write_to(stdout, usage_text(QFileInfo(args.first()).fileName()));
            return 0;
        }
        return end_windowed(run_windowed(argc, argv, args));
    } catch (const velarion::ExitRequest& exit) {
        return exit.code;
    }
}
