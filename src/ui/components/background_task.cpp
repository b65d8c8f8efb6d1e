/*
 * Runs a function on the thread pool, brings its reports and outcome back to the GUI thread, and
 * shows a modal window meanwhile. launch() connects the watcher and starts the work; the work
 * reports through TaskControl, which queues calls on the task; when it returns, deliver()
 * announces the end, runs the completion and schedules the task's deletion. Task and work share
 * one State through shared pointers, so the work can outlive the task. BusyIndicator follows the
 * task through its signals and cancel flag, and refuses to close until the work has ended or the
 * task is destroyed.
 */
#include "ui/components/background_task.h"

#include "core/i18n.h"
#include "core/utils/logging.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <condition_variable>
#include <limits>
#include <mutex>

namespace velarion::ui {

namespace task_detail {

// Shared by the task (GUI thread) and its work (pool thread); outlives either.
struct State {
    std::atomic<bool> cancel{false};
    // The task the work reports to; null once the task has its outcome or is gone.
    QMutex mutex;
    BackgroundTask* task = nullptr;
    // Set when the work has returned.
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool work_done = false;
    // The cancel flag as it stood when the work returned, so a cancel asked between that moment
    // and deliver() does not mark a finished result as cancelled.
    bool cancelled_at_end = false;
};

} // namespace task_detail

namespace {

std::atomic<int> g_running{0};

const logging::Logger& task_log() {
    return logging::get_logger(QStringLiteral("ui.background_task"));
}

} // namespace

QString task_error_text(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("errore sconosciuto");
    }
}

bool TaskControl::cancelled() const noexcept {
    return state_->cancel.load();
}

const std::atomic<bool>& TaskControl::cancel_flag() const noexcept {
    return state_->cancel;
}

void TaskControl::post(std::function<void()> call) const {
    // Under the lock the task cannot go away: its destructor takes the lock before it detaches.
    QMutexLocker lock(&state_->mutex);
    if (state_->task != nullptr)
        QMetaObject::invokeMethod(state_->task, std::move(call), Qt::QueuedConnection);
}

void TaskControl::progress(qint64 done, qint64 total, const QString& text) const {
    QMutexLocker lock(&state_->mutex);
    // Qt drops queued calls together with their receiver, so the captured task still exists
    // whenever the lambda runs.
    if (BackgroundTask* task = state_->task)
        QMetaObject::invokeMethod(
            task, [task, done, total, text] { emit task->progressed(done, total, text); },
            Qt::QueuedConnection);
}

BackgroundTask::BackgroundTask(QObject* owner)
    : QObject(owner), state_(std::make_shared<task_detail::State>()) {
    state_->task = this;
}

BackgroundTask::~BackgroundTask() {
    if (!delivered_) {
        // The owner is gone before the outcome: the work is asked to stop and ends on its own.
        state_->cancel = true;
        // From here the work's reports find no task and are dropped; waiting for the lock lets a
        // report that is just being queued finish first.
        forget();
        --g_running;
    }
}

void BackgroundTask::forget() {
    QMutexLocker lock(&state_->mutex);
    state_->task = nullptr;
}

void BackgroundTask::launch(std::function<void(TaskControl&)> work, std::function<void(bool)> deliver) {
    deliver_ = std::move(deliver);
    ++g_running;
    // The watcher's finished event is posted after every report the work posted, so reports come first.
    connect(&watcher_, &QFutureWatcher<void>::finished, this, &BackgroundTask::deliver);
    std::shared_ptr<task_detail::State> state = state_;
    // The connection above comes first, so that work which ends at once cannot finish unnoticed.
    watcher_.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [state, work = std::move(work)] {
        TaskControl control(state);
        work(control);
        const std::lock_guard<std::mutex> lock(state->done_mutex);
        state->cancelled_at_end = state->cancel.load();
        // Changed under the lock that wait_for_work() holds while testing it, so a waiter cannot
        // miss the wake-up between its test and its sleep.
        state->work_done = true;
        state->done_cv.notify_all();
    }));
}

void BackgroundTask::deliver() {
    if (delivered_)
        return;
    // Set before any signal or completion runs: a nested event loop cannot deliver twice, cancel()
    // does nothing from now on, and the destructor does not lower the count again.
    delivered_ = true;
    forget();
    bool cancelled = false;
    {
        const std::lock_guard<std::mutex> lock(state_->done_mutex);
        cancelled = state_->cancelled_at_end;
    }
    emit work_ended();
    const std::function<void(bool)> deliver = std::move(deliver_);
    try {
        deliver(cancelled);
    } catch (const std::exception& e) {
        // A completion must handle what it calls; this one did not, and the window goes on.
        task_log().error(QStringLiteral("Errore non gestito al termine di un'attività: ") +
                         QString::fromUtf8(e.what()));
    } catch (...) {
        task_log().error(QStringLiteral("Errore non gestito al termine di un'attività"));
    }
    // Lowered before the signal, so a handler of finished() no longer counts this task.
    --g_running;
    emit finished();
    deleteLater();
}

void BackgroundTask::cancel() {
    // exchange() returns the former value, so cancel_asked() is emitted for the first request
    // only.
    if (delivered_ || state_->cancel.exchange(true))
        return;
    emit cancel_asked();
}

bool BackgroundTask::cancel_requested() const {
    return state_->cancel.load();
}

bool BackgroundTask::wait_for_work(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(state_->done_mutex);
    const auto done = [this] { return state_->work_done; };
    // wait_for() adds the timeout to the current time, which would overflow for the largest value;
    // that value therefore means waiting without a limit.
    if (timeout == std::chrono::milliseconds::max()) {
        state_->done_cv.wait(lock, done);
        return true;
    }
    return state_->done_cv.wait_for(lock, timeout, done);
}

int BackgroundTask::running_count() {
    return g_running.load();
}

// ---- The busy indicator -----------------------------------------------------------------------------

BusyIndicator::BusyIndicator(QWidget* parent, BackgroundTask* task, const QString& label, bool cancellable)
    : QDialog(parent), task_(task) {
    setObjectName(QString::fromLatin1(kBusyIndicatorName));
    setAttribute(Qt::WA_DeleteOnClose);
    Qt::WindowFlags flags =
        (windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowContextHelpButtonHint;
    if (!cancellable)
        flags &= ~Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("Velarion"));
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(label, this);
    label_->setWordWrap(true);
    layout->addWidget(label_);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0); // endless until a total is known
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    if (cancellable) {
        auto* buttons = new QHBoxLayout();
        buttons->addStretch();
        cancel_btn_ = new QPushButton(t(QStringLiteral("main.busy.cancel")), this);
        cancel_btn_->setAutoDefault(false);
        connect(cancel_btn_, &QPushButton::clicked, this, &BusyIndicator::request_cancel);
        buttons->addWidget(cancel_btn_);
        layout->addLayout(buttons);
    }
    // ended_ must be set before close(), or closeEvent() would refuse it. Both signals below are
    // needed: a task destroyed before its outcome does not emit work_ended().
    const auto end = [this] {
        ended_ = true;
        close();
    };
    if (task_) {
        connect(task_, &BackgroundTask::progressed, this, &BusyIndicator::on_progress);
        connect(task_, &BackgroundTask::work_ended, this, end);
        connect(task_, &QObject::destroyed, this, end);
    } else {
        ended_ = true;
    }
}

void BusyIndicator::request_cancel() {
    if (!cancel_btn_ || ended_)
        return;
    cancel_btn_->setEnabled(false);
    label_->setText(t(QStringLiteral("task.cancelling")));
    if (task_)
        task_->cancel();
}

void BusyIndicator::on_progress(qint64 done, qint64 total, const QString& text) {
    // The bar counts in thousandths, as an int cannot hold every qint64 total: 1536 of 4096 gives
    // 1536000 / 4096 = 375. A done above total stops at 1000; a total of 0 leaves the bar as it
    // is.
    if (total > 0) {
        bar_->setRange(0, 1000);
        bar_->setValue(static_cast<int>(std::min<qint64>(1000, done * 1000 / total)));
    }
    // After a cancel, reports still on their way must not replace the cancelling text.
    if (!text.isEmpty() && !(task_ && task_->cancel_requested()))
        label_->setText(text);
}

void BusyIndicator::reject() {
    // Escape: a cancel where the work can stop; the window itself stays until the work has ended.
    if (ended_)
        QDialog::reject();
    else
        request_cancel();
}

void BusyIndicator::closeEvent(QCloseEvent* event) {
    if (ended_) {
        QDialog::closeEvent(event);
        return;
    }
    request_cancel();
    event->ignore();
}

BusyIndicator* show_busy_indicator(QWidget* parent, BackgroundTask* task, const QString& label,
                                   bool cancellable) {
    auto* indicator = new BusyIndicator(parent, task, label, cancellable);
    // There may be no task, or its outcome may be delivered already; the returned window is then
    // not shown and is deleted by the event loop, so the caller must not keep the pointer.
    if (task && task->is_running())
        indicator->show();
    else
        indicator->deleteLater();
    return indicator;
}

} // namespace velarion::ui
