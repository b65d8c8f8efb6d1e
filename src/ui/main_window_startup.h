#pragma once
// The windowed road of the start-up: names, theme, icon and interface language; the setup wizard and the
// pending downloads when they are needed; the splash while the language models load on a worker; then
// the main window with the files named on the command line.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QApplication;

namespace velarion::ui {

class MainWindow;

// The steps that other windows provide. Unset members mean: no wizard needed, nothing pending.
struct StartupHooks {
    // Whether the setup wizard must run (languages never chosen, a component missing).
    std::function<bool()> needs_wizard;
    // Runs the wizard modally; true when the user accepted it.
    std::function<bool()> run_wizard;
    // Offers the pending downloads; false when they were declined or did not complete.
    std::function<bool()> run_pending_downloads;
};

// The application's names, theme, quit rule, icon and interface language (stored on the first start).
void prepare_windowed_application(QApplication& app);

// The existing file-system entries among the arguments after the program name, in order.
QStringList initial_files_of(const QStringList& arguments);

// How the start-up ended: a window to run the event loop on, or the process's exit code.
struct StartupOutcome {
    std::unique_ptr<MainWindow> window;
    std::optional<int> exit_code;
};

// Everything after prepare_windowed_application up to the shown main window with the files named on the
// command line loaded. A failure while the window is built closes the splash, writes the crash files,
// shows the fatal message and ends with code 1. `make_window` builds the window (the default:
// make_main_window).
using WindowFactory = std::function<std::unique_ptr<MainWindow>()>;
StartupOutcome start_windowed(QApplication& app, const QStringList& arguments, const StartupHooks& hooks,
                              const WindowFactory& make_window = {});

// The main window over the shared detector, loaded on a worker while events are processed. Without any
// usable model the window still opens and a run reports what is missing.
std::unique_ptr<MainWindow> make_main_window();

} // namespace velarion::ui
