#include "ui/setup_wizard/download_run.h"

namespace velarion::ui {

DownloadRun::DownloadRun(QList<SetupTask> tasks, QObject* parent)
    : QObject(parent), worker_(std::make_unique<DownloadWorker>(std::move(tasks))),
      thread_(new QThread(this)) {
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::started, worker_.get(), &DownloadWorker::run);
    // Queued to this (GUI) thread, so they arrive after the worker's earlier reports.
    connect(worker_.get(), &DownloadWorker::finished_ok, this, [this] {
        ended_ = true;
        emit ended();
    });
    connect(worker_.get(), &DownloadWorker::failed, this, [this] {
        ended_ = true;
        emit ended();
    });
    connect(worker_.get(), &DownloadWorker::finished_ok, thread_, &QThread::quit);
    connect(worker_.get(), &DownloadWorker::failed, thread_, &QThread::quit);
}

DownloadRun::~DownloadRun() {
    if (thread_->isRunning()) {
        worker_->cancel();
        thread_->quit();
        thread_->wait();
    }
    worker_.reset();
}

void DownloadRun::start() {
    thread_->start();
}

void DownloadRun::cancel() {
    worker_->cancel();
}

} // namespace velarion::ui
