#include "ui/setup_wizard/download_run.h"

#include "ui/components/background_task.h"

namespace velarion::ui {

DownloadRun::DownloadRun(QList<SetupTask> tasks, QObject* parent)
    : QObject(parent), worker_(std::make_unique<DownloadWorker>(std::move(tasks))) {}

DownloadRun::~DownloadRun() {
    if (task_ && task_->is_running()) {
        worker_->cancel();
        // The work uses the worker until it returns: it must have returned before the worker goes.
        task_->wait_for_work();
    }
}

void DownloadRun::start() {
    if (started_)
        return;
    started_ = true;
    // The worker emits from the pool's thread; its receivers live on the GUI thread and get the reports
    // queued, in order, before the task's outcome.
    DownloadWorker* worker = worker_.get();
    task_ = BackgroundTask::start(
        this, [worker](TaskControl&) { worker->run(); },
        [this](TaskResult<void>&) {
            ended_ = true;
            emit ended();
        });
}

void DownloadRun::cancel() {
    worker_->cancel();
    if (task_)
        task_->cancel();
}

} // namespace velarion::ui
