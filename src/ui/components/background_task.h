#pragma once
// Long work in the windows (reading and OCR, model loading, detection, writing documents, downloads, the
// update check) runs as one kind of task: a function on the shared thread pool over a value snapshot of
// what it needs, whose outcome comes back to the GUI thread. The work tests the task's cancel flag where it
// can stop and reports progress through the task; it never touches a widget, a window's state or the
// mapping session. The busy indicator is a view of a running task.

#include <QDialog>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velarion::ui {

class BackgroundTask;

namespace task_detail {
struct State;
} // namespace task_detail

// What the work sees on its pool thread: the cancel flag and the channel to the GUI thread.
class TaskControl {
public:
    // Whether the user asked the work to stop. The work tests it where it can stop and then ends early
    // (returning or throwing, as it likes: a cancelled task's outcome says it was cancelled).
    bool cancelled() const noexcept;
    // The flag itself, for core functions that take one.
    const std::atomic<bool>& cancel_flag() const noexcept;
    // Progress: `done` of `total` (0 when not known) and a line of text, empty for none. Reaches the task's
    // `progressed` signal on the GUI thread, in the order reported, before the outcome.
    void progress(qint64 done, qint64 total, const QString& text = {}) const;
    // Runs `call` on the GUI thread in the order of the reports, before the outcome; dropped when the task
    // is gone by then. `call` must hold what it uses by value.
    void post(std::function<void()> call) const;

private:
    friend class BackgroundTask;
    explicit TaskControl(std::shared_ptr<task_detail::State> state) : state_(std::move(state)) {}
    std::shared_ptr<task_detail::State> state_;
};

// The message of a failure for the user; empty for none.
QString task_error_text(const std::exception_ptr& error);

// How the work ended, handed to the task's completion on the GUI thread.
template <typename T> struct TaskResult {
    std::optional<T> value;   // what the work returned
    std::exception_ptr error; // what it threw instead
    bool cancelled = false;   // a cancel was asked before the work ended (it may have finished anyway)

    // The value, or the work's exception rethrown.
    T& get() {
        if (error)
            std::rethrow_exception(error);
        return *value;
    }
    // The failure's message for the user: what the exception says ("errore sconosciuto" for one that is no
    // std::exception); empty without a failure.
    QString error_text() const { return task_error_text(error); }
};

template <> struct TaskResult<void> {
    std::exception_ptr error;
    bool cancelled = false;

    void get() const {
        if (error)
            std::rethrow_exception(error);
    }
    QString error_text() const { return task_error_text(error); }
};

class BackgroundTask : public QObject {
    Q_OBJECT
public:
    // Starts `work(TaskControl&)` on the shared thread pool; `done(TaskResult<R>&)` runs on the GUI thread
    // with its outcome, then `finished` is emitted and the task deletes itself. The task is a Qt child of
    // `owner`: destroyed before the end, it asks the work to stop and drops the outcome, and the work ends
    // on its own with the snapshot it holds. `work` must capture by value everything it reads.
    template <typename Work, typename Done>
    static BackgroundTask* start(QObject* owner, Work work, Done done) {
        using R = std::invoke_result_t<Work&, TaskControl&>;
        auto result = std::make_shared<TaskResult<R>>();
        auto* task = new BackgroundTask(owner);
        task->launch(
            [work = std::move(work), result](TaskControl& control) mutable {
                try {
                    if constexpr (std::is_void_v<R>)
                        work(control);
                    else
                        result->value.emplace(work(control));
                } catch (...) {
                    result->error = std::current_exception();
                }
            },
            [done = std::move(done), result](bool cancelled) mutable {
                result->cancelled = cancelled;
                done(*result);
            });
        return task;
    }

    ~BackgroundTask() override;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Asks the work to stop (sets its cancel flag); nothing more happens until the work has ended.
    void cancel();
    bool cancel_requested() const;
    // True until the outcome has been delivered.
    bool is_running() const { return !delivered_; }
    // Blocks the calling thread until the work has returned or `timeout` has passed; true when it has
    // returned. The outcome is still delivered by the event loop. For a close that must not leave work
    // behind (a download's files).
    bool wait_for_work(std::chrono::milliseconds timeout = std::chrono::milliseconds::max()) const;

    // The program's tasks whose outcome has not been delivered yet, for tests that wait until the windows
    // are idle.
    static int running_count();

signals:
    // A progress report of the work (TaskControl::progress).
    void progressed(qint64 done, qint64 total, const QString& text);
    // The user asked the work to stop.
    void cancel_asked();
    // The work has returned; its outcome is delivered next (the busy indicator goes now, so that what the
    // outcome shows is not covered by it).
    void work_ended();
    // The outcome has been delivered.
    void finished();

private:
    explicit BackgroundTask(QObject* owner);
    void launch(std::function<void(TaskControl&)> work, std::function<void(bool cancelled)> deliver);
    void deliver();
    void forget();

    std::shared_ptr<task_detail::State> state_;
    std::function<void(bool)> deliver_;
    QFutureWatcher<void> watcher_;
    bool delivered_ = false;
};

// The busy indicator: a window over `parent`, modal for the whole application, showing `label` and an
// endless bar until the work reports a total. Where the work can stop (`cancellable`), Cancel, Escape and
// the close button ask it to (and the label says it is being cancelled); elsewhere they do nothing. The
// window stays until the task has ended and then goes; it shows at once and never runs an event loop of its
// own.
class BusyIndicator : public QDialog {
    Q_OBJECT
public:
    BusyIndicator(QWidget* parent, BackgroundTask* task, const QString& label, bool cancellable);

    QLabel* label() const { return label_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* cancel_button() const { return cancel_btn_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void request_cancel();
    void on_progress(qint64 done, qint64 total, const QString& text);

    QPointer<BackgroundTask> task_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    bool ended_ = false;
};

// Shows the busy indicator of `task` (it deletes itself when the task ends) and returns it.
BusyIndicator* show_busy_indicator(QWidget* parent, BackgroundTask* task, const QString& label,
                                   bool cancellable = false);

// The object name of the busy indicator, for tests that look for it while work runs.
inline constexpr const char* kBusyIndicatorName = "busyIndicator";

} // namespace velarion::ui
