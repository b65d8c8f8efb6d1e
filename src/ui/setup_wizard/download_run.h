#pragma once
// One run of a task list: a DownloadWorker run as a background task on the thread pool, wired as every
// owner needs it. The worker's reports reach its receivers on the GUI thread; `ended` follows once the work
// has returned.

#include "ui/setup_wizard/download_runner.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace velarion::ui {

class BackgroundTask;

class DownloadRun : public QObject {
    Q_OBJECT
public:
    DownloadRun(QList<SetupTask> tasks, QObject* parent = nullptr);
    // Cancels a run still going and waits for its work before the worker is released.
    ~DownloadRun() override;

    DownloadWorker* worker() const { return worker_.get(); }
    // Starts the run once; later calls do nothing.
    void start();
    void cancel();
    // Started and not yet ended.
    bool is_running() const { return started_ && !ended_; }
    // Whether the work has returned (its terminal report, finished_ok or failed, has reached its
    // receivers before).
    bool has_ended() const { return ended_; }

signals:
    void ended();

private:
    std::unique_ptr<DownloadWorker> worker_;
    QPointer<BackgroundTask> task_;
    bool started_ = false;
    bool ended_ = false;
};

} // namespace velarion::ui
