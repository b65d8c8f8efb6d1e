#pragma once
// The windowed road of the start-up: names, theme, icon and interface language; the setup wizard and the
// pending downloads when they are needed; the splash while the language models load on the thread pool;
// then the main window with the files named on the command line.

#include "core/detectors/presidio_detector.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QApplication;

namespace velarion::ui {

class MainWindow;
class StartupSplash;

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

// The detector the main window starts with: the shared one, or why it could not be built.
struct DetectorLoad {
    std::optional<PresidioDetector> detector;
    QString error;
};

// Builds the shared detector (the language models load: the slow part of the start-up). Never throws; a
// failure is logged and returned as its message. Runs off the GUI thread.
DetectorLoad load_shared_detector();

// The main window over the loaded detector. Without any usable model the window still opens and a run
// reports what is missing.
std::unique_ptr<MainWindow> make_main_window(DetectorLoad loaded);
using WindowFactory = std::function<std::unique_ptr<MainWindow>(DetectorLoad loaded)>;

// The part of the start-up that runs in the event loop: the splash while the models load on the thread
// pool, then the main window (built by `make_window`), shown with the files named on the command line
// loaded. A failure while the window is built closes the splash, writes the crash files, shows the fatal
// message and ends with code 1.
class WindowStartup : public QObject {
    Q_OBJECT
public:
    WindowStartup(QApplication& app, QStringList initial_files, WindowFactory make_window);
    ~WindowStartup() override;

    // Whether the window was shown or the start-up failed.
    bool is_done() const { return window_ != nullptr || exit_code_.has_value(); }
    MainWindow* window() const { return window_.get(); }
    // The process's exit code after a failure.
    std::optional<int> exit_code() const { return exit_code_; }

signals:
    // The main window has been shown.
    void window_shown();
    // The start-up failed; the process ends with `exit_code`.
    void failed(int exit_code);

private:
    void open_window(DetectorLoad loaded);

    QStringList initial_files_;
    WindowFactory make_window_;
    StartupSplash* splash_ = nullptr;
    std::unique_ptr<MainWindow> window_;
    std::optional<int> exit_code_;
};

// How the start-up went until the event loop: its exit code when it ended before the window (the wizard
// cancelled), else the start-up that goes on in the event loop.
struct StartupOutcome {
    std::optional<int> exit_code;
    std::unique_ptr<WindowStartup> startup;
};

// Everything after prepare_windowed_application up to the splash with the models loading: the setup
// wizard and the pending downloads when they are needed.
StartupOutcome start_windowed(QApplication& app, const QStringList& arguments, const StartupHooks& hooks,
                              const WindowFactory& make_window = {});

} // namespace velarion::ui
