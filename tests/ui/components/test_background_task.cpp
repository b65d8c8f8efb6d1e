// The one kind of background work of the windows: the work runs on the thread pool while the GUI thread
// goes on handling events, its reports and its outcome come back to the GUI thread in order, a cancel
// reaches the work through its flag, and a task whose owner goes away drops its outcome. The busy indicator
// is a view of the task: modal, endless until a total is known, with Cancel only where the work can stop.

#include "core/i18n.h"
#include "ui/components/background_task.h"
#include "ui_test_helpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace velarion::ui;
using velarion::testing::shown_indicator;
using velarion::testing::wait_until;

namespace {

// A flag the work waits on, set from the test.
struct Gate {
    // Lets the work go on. Shared pointers make the copy of the gate captured by the work refer to
    // the same flags as the test's, and keep them alive if the work outlasts the test body.
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    // Set by the work once it runs, so that the test can act on work that has begun and not on
    // work still queued.
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

TEST(BackgroundTask, TheWorkRunsOnThePoolAndItsValueComesBackOnTheGuiThread) {
    QObject owner;
    Gate gate;
    std::thread::id work_thread;
    std::thread::id done_thread;
    std::optional<int> value;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The work can end only after five timer ticks handled by this thread's event loop. If
        // start() blocked, or the work ran on this thread, the ticks would not come and the gate
        // would stay shut.
        if (++ticks >= 5)
            gate.open->store(true);
    });
    ticker.start(5);
    // The task deletes itself after delivery, so a QPointer is needed to watch it go.
    QPointer<BackgroundTask> task = BackgroundTask::start(
        &owner,
        [gate, &work_thread](TaskControl&) {
            // Written on the pool thread without a lock; the test reads it only after the outcome
            // has arrived, which follows the write.
            work_thread = std::this_thread::get_id();
            while (!gate.open->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 42;
        },
        [&](TaskResult<int>& result) {
            done_thread = std::this_thread::get_id();
            value = result.get();
        });
    ASSERT_FALSE(task.isNull());
    EXPECT_TRUE(task->is_running());
    // The task counts as running as soon as start() returns, before an event has been handled.
    EXPECT_EQ(BackgroundTask::running_count(), 1);
    QSignalSpy finished(task.data(), &BackgroundTask::finished);
    ASSERT_TRUE(wait_until([&] { return value.has_value(); }));
    EXPECT_EQ(*value, 42);
    EXPECT_GE(ticks, 5); // the GUI thread handled its timer while the work ran
    EXPECT_NE(work_thread, std::this_thread::get_id());
    EXPECT_EQ(done_thread, std::this_thread::get_id());
    // By the time the value is seen, the signal has gone out and the count has dropped, although
    // the task object may live a little longer.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(BackgroundTask::running_count(), 0);
    // The task goes once it has delivered.
    ASSERT_TRUE(wait_until([&] { return task.isNull(); }));
}

TEST(BackgroundTask, AnErrorOfTheWorkIsRethrownWhereTheOutcomeIsRead) {
    QObject owner;
    bool done = false;
    // The return type must be spelled out: a lambda that only throws would be deduced as void and
    // would not fit TaskResult<QString>.
    BackgroundTask::start(
        &owner, [](TaskControl&) -> QString { throw std::invalid_argument("valore non valido"); },
        [&](TaskResult<QString>& result) {
            done = true;
            // A failure is neither a value nor a cancel. The callback still runs, and get() throws
            // the original exception with its type and message.
            EXPECT_FALSE(result.value.has_value());
            EXPECT_FALSE(result.cancelled);
            try {
                result.get();
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "valore non valido");
            }
        });
    ASSERT_TRUE(wait_until([&] { return done; }));

    // A work without a value reports its failure the same way.
    bool void_done = false;
    BackgroundTask::start(
        &owner, [](TaskControl&) { throw std::runtime_error("lettura fallita"); },
        [&](TaskResult<void>& result) {
            void_done = true;
            EXPECT_THROW(result.get(), std::runtime_error);
        });
    ASSERT_TRUE(wait_until([&] { return void_done; }));
    EXPECT_EQ(BackgroundTask::running_count(), 0);
}

TEST(BackgroundTask, ReportsAndPostedCallsArriveInOrderBeforeTheOutcome) {
    QObject owner;
    QStringList events;
    BackgroundTask* task = BackgroundTask::start(
        &owner,
        [&events](TaskControl& control) {
            for (int i = 1; i <= 3; ++i) {
                control.progress(i, 3, QStringLiteral("passo %1").arg(i));
                // The list is changed only by closures that run on the GUI thread, so it needs no
                // lock. The number is captured by value because the loop moves on before the
                // closure runs.
                control.post([&events, i] { events << QStringLiteral("post %1").arg(i); });
            }
        },
        [&events](TaskResult<void>& result) {
            result.get();
            events << QStringLiteral("done");
        });
    // Connecting after start() misses nothing, since reports are delivered by this thread's event
    // loop, which has not run in between.
    QObject::connect(task, &BackgroundTask::progressed, &owner,
                     [&events](qint64 done, qint64 total, const QString& text) {
                         events << QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(text);
                     });
    ASSERT_TRUE(wait_until([&] { return events.contains(QStringLiteral("done")); }));
    // Both kinds of message keep one common order: step 1 gives "1/3 passo 1" and then "post 1"
    // before anything of step 2. Merging or dropping reports would break this list.
    EXPECT_EQ(events, (QStringList{"1/3 passo 1", "post 1", "2/3 passo 2", "post 2", "3/3 passo 3", "post 3",
                                   "done"}));
}

TEST(BackgroundTask, ACancelReachesTheWorkThroughItsFlag) {
    QObject owner;
    Gate gate;
    std::optional<TaskResult<int>> outcome;
    BackgroundTask* task = BackgroundTask::start(
        &owner,
        [gate](TaskControl& control) {
            gate.entered->store(true);
            int steps = 0;
            while (!control.cancelled()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++steps;
            }
            // cancel_flag() gives the atomic itself and must agree with cancelled(), which has
            // just ended the loop.
            EXPECT_TRUE(control.cancel_flag().load());
            return steps;
        },
        [&](TaskResult<int>& result) { outcome = result; });
    QSignalSpy asked(task, &BackgroundTask::cancel_asked);
    // Without this wait the cancel could come before the work had started, and the loop would not
    // be tested.
    ASSERT_TRUE(wait_until([&] { return gate.entered->load(); }));
    EXPECT_FALSE(task->cancel_requested());
    task->cancel();
    task->cancel(); // asked once
    EXPECT_TRUE(task->cancel_requested());
    // The second cancel() changes nothing and sends no second signal.
    EXPECT_EQ(asked.count(), 1);
    ASSERT_TRUE(wait_until([&] { return outcome.has_value(); }));
    // Being cancelled and having a value are independent: the work stops by returning, and its
    // count of steps is kept.
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_TRUE(outcome->value.has_value()); // the work still returned what it had
}

TEST(BackgroundTask, ATaskWhoseOwnerGoesDropsItsOutcomeAndStopsItsWork) {
    Gate gate;
    // Held by shared pointer and captured by value because the work may still be running after the
    // owner's scope has closed.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto post_ran = std::make_shared<std::atomic<bool>>(false);
    bool done_called = false;
    {
        // The inner scope destroys the owner while the work is still looping. Nothing here calls
        // cancel(), so the loop ends only if the owner's end raises the flag.
        QObject owner;
        BackgroundTask::start(
            &owner,
            [gate, stopped, post_ran](TaskControl& control) {
                gate.entered->store(true);
                while (!control.cancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // Reports of work whose task is gone go nowhere.
                control.post([post_ran] { post_ran->store(true); });
                control.progress(1, 1);
                stopped->store(true);
                return 1;
            },
            [&done_called](TaskResult<int>&) { done_called = true; });
        ASSERT_TRUE(wait_until([&] { return gate.entered->load(); }));
        EXPECT_EQ(BackgroundTask::running_count(), 1);
    }
    // The count drops with the owner, without waiting for the pool thread to leave its loop.
    EXPECT_EQ(BackgroundTask::running_count(), 0);
    ASSERT_TRUE(wait_until([&] { return stopped->load(); }));
    // Leaves time for a stray call to be queued, and the next line would run it; without both, the
    // two checks below could pass too early.
    QThread::msleep(20);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done_called);
    EXPECT_FALSE(post_ran->load());
}

TEST(BackgroundTask, WaitingForTheWorkIsBoundedByItsTimeout) {
    QObject owner;
    Gate gate;
    bool done = false;
    BackgroundTask* task = BackgroundTask::start(
        &owner,
        [gate](TaskControl&) {
            while (!gate.open->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        [&done](TaskResult<void>&) { done = true; });
    // The gate is shut, so the work cannot return and the wait has to give up after 20 ms.
    EXPECT_FALSE(task->wait_for_work(std::chrono::milliseconds(20)));
    gate.open->store(true);
    // The ten seconds are only an upper bound: the wait ends when the work returns.
    EXPECT_TRUE(task->wait_for_work(std::chrono::milliseconds(10000)));
    // Returned, but delivered only by the event loop.
    EXPECT_FALSE(done);
    ASSERT_TRUE(wait_until([&] { return done; }));
}

TEST(BusyIndicator, AModalViewOfTheTaskThatCannotBeDismissedWhereTheWorkCannotStop) {
    QWidget parent;
    parent.show();
    Gate gate;
    bool done = false;
    bool indicator_gone_before_done = false;
    BackgroundTask* task = BackgroundTask::start(
        &parent,
        [gate](TaskControl&) {
            while (!gate.open->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        [&](TaskResult<void>&) {
            done = true;
            // Sampled inside the callback, because a window opened from there must not be blocked
            // by an indicator that is still modal.
            indicator_gone_before_done = shown_indicator() == nullptr;
        });
    QPointer<BusyIndicator> indicator =
        show_busy_indicator(&parent, task, QStringLiteral("Lettura in corso"));
    ASSERT_EQ(shown_indicator(), indicator.data());
    EXPECT_EQ(indicator->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(indicator->parentWidget(), &parent);
    EXPECT_EQ(indicator->label()->text(), QStringLiteral("Lettura in corso"));
    // QProgressBar shows an endless animation when its minimum and maximum are both 0.
    EXPECT_EQ(indicator->bar()->maximum(), 0); // endless
    EXPECT_EQ(indicator->cancel_button(), nullptr);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() calls the handler directly, so the key arrives without the window having
    // keyboard focus.
    QApplication::sendEvent(indicator, &escape);
    indicator->close();
    QCoreApplication::processEvents();
    // Neither Escape nor close() may hide the window here, as the user could then act on the
    // parent while the work goes on.
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_FALSE(task->cancel_requested());
    gate.open->store(true);
    ASSERT_TRUE(wait_until([&] { return done; }));
    EXPECT_TRUE(indicator_gone_before_done);
    ASSERT_TRUE(wait_until([&] { return indicator.isNull(); }));
}

TEST(BusyIndicator, CancelAsksTheWorkToStopAndTheWindowStaysUntilItHasEnded) {
    QWidget parent;
    parent.show();
    Gate gate;
    std::optional<bool> cancelled;
    BackgroundTask* task = BackgroundTask::start(
        &parent,
        [gate](TaskControl& control) {
            control.progress(1, 4);
            gate.entered->store(true);
            // The work notices the flag only at its next step, which the test releases.
            while (!gate.open->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The work answers the cancel by throwing. The outcome must still be marked as
            // cancelled, so that the callback can tell this from a real failure.
            if (control.cancelled())
                throw std::runtime_error("annullato");
        },
        [&](TaskResult<void>& result) { cancelled = result.cancelled; });
    QPointer<BusyIndicator> indicator =
        show_busy_indicator(&parent, task, QStringLiteral("Anonimizzazione in corso..."), true);
    // The bar starts endless and gets a maximum only when the event loop delivers the first report
    // with a total.
    ASSERT_TRUE(wait_until([&] { return indicator->bar()->maximum() > 0; }));
    // One step of four gives 250, a quarter of 1000: the bar uses its own scale, not the raw
    // counts.
    EXPECT_EQ(indicator->bar()->value(), 250);
    ASSERT_NE(indicator->cancel_button(), nullptr);
    EXPECT_EQ(indicator->cancel_button()->text(), velarion::t("main.busy.cancel"));

    // Escape asks as Cancel does.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(indicator, &escape);
    EXPECT_TRUE(task->cancel_requested());
    // The request cannot be made twice: the button is disabled and the label says that the work is
    // stopping.
    EXPECT_FALSE(indicator->cancel_button()->isEnabled());
    EXPECT_EQ(indicator->label()->text(), velarion::t("task.cancelling"));
    QCoreApplication::processEvents();
    // The gate is still shut, so the work has not ended and the window has to stay.
    EXPECT_TRUE(indicator->isVisible());
    gate.open->store(true);
    ASSERT_TRUE(wait_until([&] { return cancelled.has_value(); }));
    EXPECT_TRUE(*cancelled);
    ASSERT_TRUE(wait_until([&] { return indicator.isNull(); }));
}
