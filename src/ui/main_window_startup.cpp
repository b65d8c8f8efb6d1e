/*
 * Brings the application from its names, theme and language to a visible main window. The
 * process-wide preparation comes first, because the settings and translated texts used afterwards
 * depend on it. Then start_windowed passes through the optional wizard hooks and creates a
 * WindowStartup, which puts up the splash and starts the detector load in the background. The
 * load's result, detector or error text, is handed to open_window, which either replaces the
 * splash with the window or records an exit code and emits failed.
 */
#include "ui/main_window_startup.h"

#include "core/crash_capture.h"
#include "core/i18n.h"
#include "core/settings_store.h"
#include "core/utils/logging.h"
#include "core/utils/profiling.h"
#include "ui/app_icon.h"
#include "ui/application.h"
#include "ui/components/background_task.h"
#include "ui/input_panel.h"
#include "ui/main_window.h"
#include "ui/splash_screen.h"
#include "ui/theme/manager.h"

#include <QFileInfo>
#include <QSet>
#include <QSettings>

namespace velarion::ui {

namespace {

void mark(const QString& step) {
    StartupProfiler::instance().mark(step);
}

} // namespace

void prepare_windowed_application(QApplication& app) {
    install_qt_warning_filter();
    // A default-constructed QSettings finds its store through the organization and application
    // names, so they are set before the settings object below and the one in open_window.
    QCoreApplication::setApplicationName(QStringLiteral("Velarion"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velarion"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velarion"));
    // The desktop entry installed with the program names its icon and the document types it opens.
    QGuiApplication::setDesktopFileName(QStringLiteral("velarion"));
    install_fatal_message_box();
    apply_theme(app);
    // Closing the wizard or the splash must not end the event loop while there is no main window
    // yet. open_window turns the rule back on once the window is shown.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const QIcon icon = load_app_icon();
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    QSet<QString> supported;
    for (const auto& [code, name] : available_languages())
        supported.insert(code);
    const QString system_supported = detect_system_language(supported);
    QSettings settings;
    QString language;
    // A stored language wins over the desktop's. On the first start the detected one is taken, or
    // "en" when detection gives an empty string, and it is written back so that a later change of
    // the desktop's language does not switch the interface.
    if (settings.contains(settings_keys::UI_LANGUAGE)) {
        language = settings.value(settings_keys::UI_LANGUAGE, QStringLiteral("en")).toString();
    } else {
        language = system_supported.isEmpty() ? QStringLiteral("en") : system_supported;
        settings.setValue(settings_keys::UI_LANGUAGE, language);
    }
    init_i18n(language);
    mark(QStringLiteral("Lingua e configurazioni base inizializzate"));
    // The NER language is not seeded from the desktop's language: until the user chooses one, each
    // document's language is detected.
}

QStringList initial_files_of(const QStringList& arguments) {
    QStringList files;
    // mid(1) skips the program name and gives an empty list when there is nothing after it.
    // Directories pass the test too, and an option such as "--x" drops out unless an entry of that
    // name exists.
    for (const QString& argument : arguments.mid(1))
        if (QFileInfo::exists(argument))
            files << argument;
    return files;
}

DetectorLoad load_shared_detector() {
    DetectorLoad loaded;
    // A failure becomes text here, with the detector left empty, so the window can still be built
    // and told the reason.
    try {
        loaded.detector = PresidioDetector::instance();
    } catch (const std::exception& e) {
        loaded.error = QString::fromUtf8(e.what());
        logging::get_logger(QStringLiteral("velarion.startup"))
            .warning(QStringLiteral("Riconoscimento delle entità non disponibile: ") + loaded.error);
    }
    return loaded;
}

std::unique_ptr<MainWindow> make_main_window(DetectorLoad loaded) {
    return std::make_unique<MainWindow>(std::move(loaded.detector), loaded.error);
}

WindowStartup::WindowStartup(QApplication& app, QStringList initial_files, WindowFactory make_window)
    : QObject(nullptr), initial_files_(std::move(initial_files)),
      make_window_(make_window ? std::move(make_window) : WindowFactory(make_main_window)) {
    // The splash must exist before the load starts, since open_window uses the pointer without
    // checking it.
    splash_ = show_startup_splash(app);
    mark(QStringLiteral("Avvio caricamento ML e MainWindow"));
    BackgroundTask::start(
        this, [](TaskControl&) { return load_shared_detector(); },
        [this](TaskResult<DetectorLoad>& result) { open_window(std::move(*result.value)); });
}

WindowStartup::~WindowStartup() {
    // Null once open_window has run, and then the delete does nothing; it matters when this object
    // goes away while the splash is still up.
    delete splash_;
}

void WindowStartup::open_window(DetectorLoad loaded) {
    try {
        window_ = make_window_(std::move(loaded));
        QSettings().setValue(settings_keys::FIRST_ML_LOAD_DONE, true);
        mark(QStringLiteral("MainWindow istanziata (modelli caricati)"));
    } catch (...) {
        // Kept in a variable because the exception is needed twice: for the report, and again
        // further down to tell its type.
        const std::exception_ptr error = std::current_exception();
        // The throw may come after the assignment, so the window is dropped to keep window() null
        // after a failure.
        window_.reset();
        splash_->close();
        delete splash_;
        splash_ = nullptr;
        ErrorReport report = report_for(error);
        write_main_window_crash_file(report);
        int code = 1;
        // An ExitRequest ends with the code it carries and shows no fatal message; anything else
        // goes to the fatal hook and ends with 1.
        try {
            std::rethrow_exception(error);
        } catch (const ExitRequest& exit) {
            code = exit.code;
        } catch (...) {
            fatal_error_hook(report);
        }
        // Set before the signal, so that a slot connected to failed already sees is_done() true
        // and can read exit_code().
        exit_code_ = code;
        emit failed(code);
        return;
    }
    const QIcon icon = load_app_icon();
    if (!icon.isNull())
        window_->setWindowIcon(icon);
    // The splash stays on top of everything: it goes before the window can open any dialog (the busy
    // indicator and the warnings of the files given).
    splash_->finish(window_.get());
    delete splash_;
    splash_ = nullptr;
    window_->show();
    mark(QStringLiteral("Finestra principale mostrata su schermo"));
    QGuiApplication::setQuitOnLastWindowClosed(true);
    if (!initial_files_.isEmpty())
        window_->input_panel()->load_files(initial_files_);
    emit window_shown();
}

StartupOutcome start_windowed(QApplication& app, const QStringList& arguments, const StartupHooks& hooks,
                              const WindowFactory& make_window) {
    StartupOutcome outcome;
    if (hooks.needs_wizard && hooks.needs_wizard()) {
        // A wizard that is needed but has no hook to run it counts as cancelled: the outcome has
        // exit code 0 and a null startup.
        if (!hooks.run_wizard || !hooks.run_wizard()) {
            outcome.exit_code = 0;
            return outcome;
        }
        // Declined or failed downloads leave the window to open with what is installed.
        if (hooks.run_pending_downloads && !hooks.run_pending_downloads())
            logging::get_logger(QStringLiteral("velarion.startup"))
                .warning(QStringLiteral("Download non completati: si prosegue con i componenti installati"));
    }
    outcome.startup = std::make_unique<WindowStartup>(app, initial_files_of(arguments), make_window);
    return outcome;
}

} // namespace velarion::ui
