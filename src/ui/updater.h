#pragma once
// The update check and the installer download: two worker threads that talk to the update service, and the
// controller through which the main window starts a check, offers an update, shows the download and hands the
// verified package to the desktop's software installer. A package whose signature does not verify is removed
// and never handed over (core/update_package).

#include "core/update_package.h"

#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>

class QWidget;

namespace velarion::ui {

// One update check. Emits at most one signal: update_available for any check that finds a newer version;
// up_to_date and error_occurred only for a manual check.
class UpdateCheckerThread : public QThread {
    Q_OBJECT
public:
    UpdateCheckerThread(QString api_url, QString current_version, QString variant, bool manual_check = false,
                        QObject* parent = nullptr);

    const QString& current_version() const { return current_version_; }
    const QString& variant() const { return variant_; }
    bool manual_check() const { return manual_check_; }

    // Ends a request that is still waiting (within about a second); nothing is emitted afterwards.
    void cancel() { cancelled_ = true; }

signals:
    void update_available(const QString& version, const QString& notes, const QString& download_url);
    void up_to_date(const QString& current_version);
    void error_occurred(const QString& message);

protected:
    void run() override;

private:
    QString api_url_;
    QString current_version_;
    QString variant_;
    bool manual_check_;
    std::atomic<bool> cancelled_{false};
};

// One installer download into a new private folder (mode 0700, unpredictable name) under `base_dir`
// (the temporary folder when empty), with its signature checked: download_complete only for a package that
// verified. Cancelled: ends at the next chunk without a signal; the partial file stays.
class DownloadUpdateThread : public QThread {
    Q_OBJECT
public:
    explicit DownloadUpdateThread(QString download_url, QString base_dir = {}, QObject* parent = nullptr);

    const QString& download_url() const { return download_url_; }
    bool is_cancelled() const { return cancelled_; }

public slots:
    void cancel() { cancelled_ = true; }

signals:
    // Bytes written so far and the announced total (0 when none was announced).
    void progress(qint64 downloaded, qint64 total);
    void download_complete(const QString& path);
    void error_occurred(const QString& message);

protected:
    void run() override;

private:
    QString download_url_;
    QString base_dir_;
    std::atomic<bool> cancelled_{false};
};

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

    // For the window's close: disconnects both threads, cancels them, and waits for them at most `wait` in
    // all; a thread still running then is left to end by itself and deletes itself when it does.
    void shutdown(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

    UpdateCheckerThread* update_checker() const { return update_checker_; }
    DownloadUpdateThread* downloader() const { return downloader_; }
    QProgressDialog* download_progress() const { return download_progress_; }

    // Where downloads go (default: the temporary folder), how a verified package is opened (default: the
    // desktop's handler) and how the application is ended after the hand-over (default:
    // QCoreApplication::exit).
    void set_download_base_dir(const QString& dir) { download_base_dir_ = dir; }
    void set_package_opener(updates::PackageOpener opener) { open_package_ = std::move(opener); }
    void set_application_exit(std::function<void(int code)> exit) { exit_application_ = std::move(exit); }

private:
    void retire(QThread* thread);

    QWidget* window_;
    QString api_url_;
    QString download_base_dir_;
    updates::PackageOpener open_package_;
    std::function<void(int)> exit_application_;
    QPointer<UpdateCheckerThread> update_checker_;
    QPointer<DownloadUpdateThread> downloader_;
    QPointer<QProgressDialog> download_progress_;
};

} // namespace velarion::ui
