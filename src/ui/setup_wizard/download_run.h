#pragma once
// One run of a task list: a DownloadWorker on a QThread of its own, wired as every owner needs it. The thread
// is a Qt child of the run; the worker has no parent and is released after its thread has finished.

#include "ui/setup_wizard/download_runner.h"

#include <QObject>
#include <QThread>

#include <memory>

namespace velarion::ui {

class DownloadRun : public QObject {
    Q_OBJECT
public:
    DownloadRun(QList<SetupTask> tasks, QObject* parent = nullptr);
    // Cancels a run still going and waits for its thread before the worker is released.
    ~DownloadRun() override;

    DownloadWorker* worker() const { return worker_.get(); }
    QThread* thread() const { return thread_; }
    void start();
    void cancel();
    bool is_running() const { return thread_->isRunning(); }
    // Whether the worker's one terminal report (finished_ok or failed) has reached this thread.
    bool has_ended() const { return ended_; }

signals:
    // After the worker's terminal report has been delivered to its receivers.
    void ended();

private:
    std::unique_ptr<DownloadWorker> worker_;
    QThread* thread_;
    bool ended_ = false;
};

} // namespace velarion::ui
