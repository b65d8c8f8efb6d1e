#pragma once
// The update check and the installer download, which run as background tasks on the thread pool and talk to
// the update service, and the controller through which the main window starts a check, offers an update,
// shows the download and hands the verified package to the desktop's software installer. A package whose
// signature does not verify is removed and never handed over (core/update_package).

#include "core/update_package.h"
#include "ui/components/background_task.h"

#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

class QWidget;

namespace velarion::ui {

// What one update check found. Automatic checks only report a newer version; a manual check always answers.
struct UpdateCheckOutcome {
    enum class Kind {
        Nothing,  // nothing for the user (an automatic check without a newer version, or one given up)
        Newer,    // a newer version: `version`, `notes`, `download_url`
        UpToDate, // a manual check: the running version (`version`) is the latest
        Error,    // a manual check that could not answer: `message` for the user
        // A manual check whose versions cannot be compared: `version` the running one, `message` why.
        NotComparable,
    };
    Kind kind = Kind::Nothing;
    QString version;
    QString notes;
    QString download_url;
    QString message;
};

// One update check of `api_url` for `variant`; failures are logged on the "ui.updater" logger. A set
// `cancel` gives up a request still waiting (within about a second), with nothing to report. Runs off the
// GUI thread.
UpdateCheckOutcome run_update_check(const QString& api_url, const QString& current_version,
                                    const QString& variant, bool manual_check,
                                    const std::atomic<bool>& cancel);

// What one installer download gave.
struct UpdateDownloadOutcome {
    enum class Kind { Completed, Cancelled, Failed };
    Kind kind = Kind::Failed;
    QString path;  // the verified package (Completed)
    QString error; // the failure's description (Failed)
};

// Downloads the installer into a new private folder (mode 0700, unpredictable name) under `base_dir` (the
// temporary folder when empty) and checks its signature: Completed only for a package that verified.
// `progress` hears bytes written so far and the announced total (0 when none was announced). A set `cancel`
// ends the download at the next chunk; the partial file stays. Failures are logged. Runs off the GUI thread.
UpdateDownloadOutcome download_update(const QString& download_url, const QString& base_dir,
                                      const std::function<void(qint64 downloaded, qint64 total)>& progress,
                                      const std::atomic<bool>& cancel);

// The download's progress dialog: window-modal over `parent`, shown at once, range 0 to 100, "Annulla" to
// cancel; it stays at its maximum until it is hidden.
QProgressDialog* make_update_progress_dialog(QWidget* parent);

// What the main window forwards to: the update methods of the window, held apart. Every message goes through
// the user prompt with `window` as parent. Destroying the controller shuts it down. The window makes one as
// its child, calls check_for_updates(false) as the last step of its construction, check_for_updates(true)
// from the Help menu, and shutdown() when it closes.
class UpdateController : public QObject {
    Q_OBJECT
public:
    explicit UpdateController(QWidget* window, QString api_url = configured_api_url());
    ~UpdateController() override;

    static QString configured_api_url();

    // Starts a check (automatic: false; the Help menu: true) unless one still runs.
    void check_for_updates(bool manual = false);
    void on_update_available(const QString& version, const QString& notes, const QString& download_url);
    void on_update_up_to_date(const QString& current_version);
    void on_update_error(const QString& error);
    void start_update_download(const QString& download_url);
    void on_download_progress(qint64 downloaded, qint64 total);
    void on_download_complete(const QString& dest_path);
    void on_download_error(const QString& error);
    // Checks the package's signature once more and hands it to the package opener, then ends the application
    // with code 0. When either fails: logged, the user told why (and where a verified package is), and the
    // application keeps running.
    void run_installer_and_exit(const QString& installer_path);

    // For the window's close: cancels the check and the download, waits for their work at most `wait` in
    // all and drops their outcomes; work still running then is left to end by itself.
    void shutdown(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

    // The check and the download in flight (null when none is).
    BackgroundTask* update_check() const { return check_; }
    BackgroundTask* download() const { return download_; }
    QProgressDialog* download_progress() const { return download_progress_; }

    // Where downloads go (default: the temporary folder), how a verified package is opened (default: the
    // desktop's handler) and how the application is ended after the hand-over (default:
    // QCoreApplication::exit).
    void set_download_base_dir(const QString& dir) { download_base_dir_ = dir; }
    void set_package_opener(updates::PackageOpener opener) { open_package_ = std::move(opener); }
    void set_application_exit(std::function<void(int code)> exit) { exit_application_ = std::move(exit); }

private:
    void hide_download_progress();
    // Cancels the task and lets its work end by itself; its outcome is dropped.
    static void retire(QPointer<BackgroundTask>& task);

    QWidget* window_;
    QString api_url_;
    QString download_base_dir_;
    updates::PackageOpener open_package_;
    std::function<void(int)> exit_application_;
    QPointer<BackgroundTask> check_;
    QPointer<BackgroundTask> download_;
    QPointer<QProgressDialog> download_progress_;
};

} // namespace velarion::ui
