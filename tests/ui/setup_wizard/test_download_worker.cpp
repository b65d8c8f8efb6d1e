/*
 * Checks how a run of setup tasks reports itself: which events arrive, in what order, and how it
 * ends when a task fails, throws or is cancelled. Most tests turn the worker's signals into text
 * lines in a Recorder and compare the full list, so an extra, missing or reordered signal fails.
 * The recorder is attached before the start, the test waits until the run has ended and is no
 * longer running, and pending events are processed before the comparison. Tests that act in the
 * middle of a task wait on a GatedTask's started flag first.
 */
#include "setup_test_helpers.h"

#include <QRegularExpression>

using namespace setup_test;
using velarion::ui::DownloadRun;
using velarion::ui::DownloadWorker;
using velarion::ui::overall_percent;

namespace {

// Runs the tasks as every owner does and returns what arrived once the run has ended.
Recorder run_all(QList<SetupTask> tasks, bool cancel_first = false) {
    QObject context;
    Recorder rec;
    DownloadRun run(std::move(tasks), &context);
    // Attached before the start, or the first signals of a fast task could be missed.
    rec.attach(run.worker(), &context);
    if (cancel_first)
        run.cancel();
    run.start();
    // Both conditions are needed: the run can have reported its end while its thread is still
    // winding down.
    EXPECT_TRUE(wait_until([&] { return run.has_ended() && !run.is_running(); }));
    QCoreApplication::processEvents();
    return rec;
}

} // namespace

TEST(DownloadWorker, WeightsTheOverallProgressBySizeAndEndsAtExactlyOneHundred) {
    // The sizes are weights out of 602.6. Half of A is 270 / 602.6 = 44.8, shown as 44; A done is
    // 89.6, shown as 89; half of B is 570 / 602.6 = 94.6, shown as 94. The second "overall 89"
    // comes from A's end, after its last report gave the same value.
    const Recorder rec = run_all({reporting_task("A", 540, {{0, 100}, {50, 100}, {100, 100}}),
                                  reporting_task("B", 60, {{30, 60}}), reporting_task("C", 2.6)});
    const QStringList expected{"start A",    "progress 0/100",   "overall 0",  "progress 50/100",
                               "overall 44", "progress 100/100", "overall 89", "overall 89",
                               "start B",    "progress 30/60",   "overall 94", "overall 99",
                               "start C",    "overall 100",      "finished"};
    EXPECT_EQ(rec.events, expected);
    EXPECT_EQ(rec.terminals, 1);
}

TEST(DownloadWorker, AFailingTaskStopsTheRunWithItsMessageAndLaterTasksNeverStart) {
    const Recorder rec =
        run_all({reporting_task("A", 540),
                 failing_task("B", 60, "Errore durante il download di x dopo 3 tentativi: 404"),
                 reporting_task("C", 2.6)});
    // A failed run ends on its message: no further overall value, no "finished" and no start of C
    // follow.
    const QStringList expected{"start A", "overall 89", "start B",
                               "failed Errore durante il download di x dopo 3 tentativi: 404"};
    EXPECT_EQ(rec.events, expected);
    EXPECT_EQ(rec.terminals, 1);
}

TEST(DownloadWorker, EdgeCasesOfTheRun) {
    struct Case {
        const char* what;
        QList<SetupTask> tasks;
        bool cancel_first;
        QStringList expected;
    };
    // An empty list has no task to stop before, so even a cancelled one ends as finished. With
    // sizes that are all zero the percentage stays at 0 up to the end. A total of 0 in a report
    // adds nothing to the task's start value, here 1 of 2, so 50. The large counts give 5 / 6 =
    // 83.3, shown as 83.
    const std::vector<Case> cases = {
        {"empty list", {}, false, {"finished"}},
        {"empty list cancelled before start", {}, true, {"finished"}},
        {"cancelled before start", {reporting_task("A", 1)}, true, {"failed Annullato dall'utente"}},
        {"sizes all zero",
         {reporting_task("A", 0, {{5, 10}}), reporting_task("B", 0)},
         false,
         {"start A", "progress 5/10", "overall 0", "overall 0", "start B", "overall 0", "finished"}},
        {"no announced length holds the task's start value",
         {reporting_task("A", 1), reporting_task("B", 1, {{4096, 0}, {8192, 0}})},
         false,
         {"start A", "overall 50", "start B", "progress 4096/0", "overall 50", "progress 8192/0",
          "overall 50", "overall 100", "finished"}},
        {"counts beyond 32 bits pass unchanged",
         {reporting_task("A", 1, {{5000000000LL, 6000000000LL}})},
         false,
         {"start A", "progress 5000000000/6000000000", "overall 83", "overall 100", "finished"}},
        {"an exception that is not a std::exception",
         {{"A", 1, [](const velarion::ProgressCallback&, const CancelFlag&) { throw 42; }}},
         false,
         {"start A", "failed Errore sconosciuto durante l'installazione di A"}},
    };
    for (const Case& c : cases) {
        const Recorder rec = run_all(c.tasks, c.cancel_first);
        EXPECT_EQ(rec.events, c.expected) << c.what;
        EXPECT_EQ(rec.terminals, 1) << c.what;
    }
}

TEST(DownloadWorker, CancelDuringADownloadEndsWithTheDownloadsTextAndTheNextTaskNeverStarts) {
    QObject context;
    Recorder rec;
    GatedTask gate;
    DownloadRun run({gate.task("A", 10), reporting_task("B", 10)}, &context);
    rec.attach(run.worker(), &context);
    run.start();
    gate.wait_started();
    run.cancel();
    ASSERT_TRUE(wait_until([&] { return run.has_ended() && !run.is_running(); }));
    QCoreApplication::processEvents();
    // The gate reports 1 of 4 on a task of 10 out of 20, so 2.5 / 20 = 12.5 is shown as 12. The
    // final text is the one the interrupted task throws, not the worker's own shorter cancel text.
    EXPECT_EQ(rec.events, (QStringList{"start A", "progress 1/4", "overall 12",
                                       "failed Download annullato dall'utente"}));
    EXPECT_EQ(rec.terminals, 1);
}

TEST(DownloadWorker, CancelDuringATaskThatStillSucceedsStopsBeforeTheNextTask) {
    QObject context;
    Recorder rec;
    GatedTask gate;
    auto flag_seen = std::make_shared<std::atomic<bool>>(false);
    // A task past its download (extracting, say): it sees the flag only after it is set and finishes anyway.
    SetupTask finishing{"A", 10,
                        [gate, flag_seen](const velarion::ProgressCallback&, const CancelFlag& cancel) {
                            gate.started->store(true);
                            while (!cancel.load())
                                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                            flag_seen->store(true);
                        }};
    DownloadRun run({finishing, reporting_task("B", 10)}, &context);
    rec.attach(run.worker(), &context);
    run.start();
    gate.wait_started();
    run.cancel();
    ASSERT_TRUE(wait_until([&] { return run.has_ended() && !run.is_running(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(flag_seen->load());
    // A counts as done, 10 of 20, although the cancel came while it ran. The worker notices the
    // flag before B and ends with its own text, since no task threw one.
    EXPECT_EQ(rec.events, (QStringList{"start A", "overall 50", "failed Annullato dall'utente"}));
}

TEST(DownloadWorker, ReleasingARunThatStillGoesCancelsItAndWaitsForItsWork) {
    GatedTask gate;
    // Shared with the task, so the flag can still be read after the run and its worker have been
    // destroyed.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    // A task that sees the cancel, takes a while to clean up, then gives up.
    SetupTask slow{"A", 1, [gate, returned](const velarion::ProgressCallback&, const CancelFlag& cancel) {
                       gate.started->store(true);
                       while (!cancel.load())
                           std::this_thread::sleep_for(std::chrono::milliseconds(2));
                       // The delay makes a missing wait visible: a destructor that only set the
                       // flag would return while `returned` is still false.
                       std::this_thread::sleep_for(std::chrono::milliseconds(30));
                       returned->store(true);
                       throw std::runtime_error("Download annullato dall'utente");
                   }};
    {
        DownloadRun run({slow});
        run.start();
        gate.wait_started();
        ASSERT_TRUE(run.is_running());
        // Rules out an earlier cancel, so the one the task sees must come from the end of this
        // scope.
        EXPECT_FALSE(run.worker()->is_cancelled());
    }
    // The run was cancelled and its work had returned before the worker went.
    EXPECT_TRUE(returned->load());
}

// 540 / 602.6 is 89.6 % and 600 / 602.6 is 99.6 %. Rounding would give 90 and 100, and the bar
// would read 100 with a task still to run.
TEST(DownloadWorker, TheFormulaTruncatesAfterDividing) {
    EXPECT_EQ(overall_percent(540, 602.6), 89);
    EXPECT_EQ(overall_percent(600, 602.6), 99);
    EXPECT_EQ(overall_percent(602.6, 602.6), 100);
    EXPECT_EQ(overall_percent(0, 1.0), 0);
}

TEST(DownloadWorker, ASecondRunCallDoesNothing) {
    QObject context;
    Recorder rec;
    // Driven directly on the test's thread without a DownloadRun, so both calls of run() have
    // returned before the counts are checked.
    DownloadWorker worker({reporting_task("A", 1)});
    rec.attach(&worker, &context);
    worker.run();
    worker.run();
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.only("start").size(), 1);
    EXPECT_EQ(rec.terminals, 1);
}
