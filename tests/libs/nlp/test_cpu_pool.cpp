// The library's thread pool: every task runs once, errors reach the caller, nested and concurrent calls
// and background tasks share the threads without waiting forever, a call never runs on more threads
// than it was given, and spare-time tasks only take threads that have nothing else to do.

#include "nlp/pipeline.h"
#include "src/cpu/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace cpu = nlp::cpu;

TEST(CpuPool, RunTasksRunsEveryTaskOnce) {
    std::vector<std::atomic<int>> hits(100);
    cpu::run_tasks(100, 8, [&](int i) { hits[i]++; });
    for (const auto& h : hits)
        EXPECT_EQ(h.load(), 1);
    EXPECT_THROW(cpu::run_tasks(10, 4,
                                [](int i) {
                                    if (i == 7)
                                        throw std::runtime_error("x");
                                }),
                 std::runtime_error);
}

TEST(CpuPool, ConcurrentCallersNestedTasksAndBackgroundTasksShareThePool) {
    // Several callers at once, each task spreading work of its own, and background tasks beside them:
    // every task runs exactly once and nothing waits forever.
    constexpr int kCallers = 4, kOuter = 12, kInner = 9;
    std::vector<std::atomic<int>> hits(kCallers * kOuter * kInner);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            cpu::run_tasks(kOuter, 4, [&](int o) {
                cpu::run_tasks(kInner, 3, [&](int i) { hits[(c * kOuter + o) * kInner + i]++; });
            });
        });
    std::atomic<int> background{0};
    {
        cpu::BackgroundTask waited([&] { cpu::run_tasks(20, 4, [&](int) { background++; }); });
        cpu::BackgroundTask left([&] { background += 100; }); // the destructor waits for it
        waited.wait();
        EXPECT_GE(background.load(), 20);
    }
    for (std::thread& t : callers)
        t.join();
    for (const auto& h : hits)
        EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(background.load(), 120);
    cpu::BackgroundTask failing([] { throw std::runtime_error("x"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
}

TEST(CpuPool, CallersWaitingForBackgroundTasksTakeOtherJobsWork) {
    // Callers that wait for a background task run the queued tasks of other jobs meanwhile, nested ones
    // among them: every task still runs exactly once and every wait ends.
    constexpr int kCallers = 6, kOuter = 8, kInner = 5, kSide = 10;
    std::vector<std::atomic<int>> nested(kCallers * kOuter * kInner);
    std::vector<std::atomic<int>> side(kCallers * kSide);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round) {
                cpu::BackgroundTask background([&] {
                    cpu::run_tasks(kOuter, 4, [&](int o) {
                        cpu::run_tasks(kInner, 3, [&](int i) { nested[(c * kOuter + o) * kInner + i]++; });
                    });
                });
                cpu::run_tasks(kSide, 4, [&](int i) { side[c * kSide + i]++; });
                background.wait();
            }
        });
    for (std::thread& t : callers)
        t.join();
    for (const auto& h : nested)
        EXPECT_EQ(h.load(), 20);
    for (const auto& h : side)
        EXPECT_EQ(h.load(), 20);
}

TEST(CpuPool, ACallRunsOnNoMoreThreadsThanItWasGiven) {
    // Tasks that wait a little, so that every thread the call may use has the time to take one.
    const auto threads_used = [](int count, int threads) {
        std::mutex mutex;
        std::set<std::thread::id> ids;
        cpu::run_tasks(count, threads, [&](int) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::lock_guard lock(mutex);
            ids.insert(std::this_thread::get_id());
        });
        return ids;
    };
    const auto alone = threads_used(40, 1);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(*alone.begin(), std::this_thread::get_id());
    for (const int threads : {2, 3, 5}) {
        EXPECT_LE(threads_used(40, threads).size(), static_cast<std::size_t>(threads)) << threads;
        EXPECT_GE(cpu::pool_threads(), threads - 1);
    }
    // One task runs on the caller whatever the threads allowed.
    EXPECT_EQ(threads_used(1, 8), std::set<std::thread::id>{std::this_thread::get_id()});
}

namespace {

// A gate that tasks wait at until it is opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void let_through() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

// Waits up to ten seconds for `done`.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

} // namespace

TEST(CpuPool, SpareTasksRunOnIdleThreadsBeforeTheJoinAndEachOnce) {
    // Before the join the pool's idle threads take them, on no more than threads − 1 at once; a task may
    // spread work of its own; the join runs what is left and rethrows a task's error.
    constexpr int kCount = 60;
    std::vector<std::atomic<int>> hits(kCount);
    std::atomic<int> running{0}, most{0}, inner{0};
    Gate gate;
    nlp::SpareTimeTasks tasks(kCount, 3, [&](int i) {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        gate.wait();
        cpu::run_tasks(4, 2, [&](int) { inner++; });
        hits[i]++;
        --running;
    });
    ASSERT_TRUE(eventually([&] { return running.load() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // room for a third, which must not come
    EXPECT_EQ(running.load(), 2);
    gate.let_through();
    tasks.join();
    EXPECT_EQ(most.load(), 3); // the two pool threads, and the caller in the join
    for (const auto& h : hits)
        EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(inner.load(), 4 * kCount);

    nlp::SpareTimeTasks failing(5, 3, [](int i) {
        if (i == 3)
            throw std::runtime_error("x");
    });
    EXPECT_THROW(failing.join(), std::runtime_error);
}

TEST(CpuPool, SpareTasksOnOneThreadRunOnlyInTheJoinOnTheCaller) {
    std::vector<std::thread::id> ran;
    nlp::SpareTimeTasks tasks(5, 1, [&](int) { ran.push_back(std::this_thread::get_id()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ran.empty());
    tasks.join();
    EXPECT_EQ(ran, std::vector<std::thread::id>(5, std::this_thread::get_id()));
}

TEST(CpuPool, AThreadTakesOtherWorkBeforeItsNextSpareTask) {
    // Two pool threads on spare tasks: once the running ones end, a job submitted meanwhile is taken up by
    // them before any further spare task (its tasks wait until both pool threads have joined it).
    Gate gate;
    std::atomic<int> spare_started{0};
    nlp::SpareTimeTasks spare(40, 3, [&](int) {
        ++spare_started;
        gate.wait();
    });
    ASSERT_TRUE(eventually([&] { return spare_started.load() == 2; }));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.let_through();
    });
    std::mutex mutex;
    std::set<std::thread::id> helpers;
    std::atomic<int> arrived{0};
    int spare_seen = -1;
    cpu::run_tasks(3, 3, [&](int) {
        {
            const std::lock_guard lock(mutex);
            helpers.insert(std::this_thread::get_id());
        }
        ++arrived;
        // All three tasks run at once, so the two pool threads came here straight from their spare task.
        EXPECT_TRUE(eventually([&] { return arrived.load() == 3; }));
        const std::lock_guard lock(mutex);
        if (spare_seen < 0)
            spare_seen = spare_started.load();
    });
    opener.join();
    EXPECT_EQ(helpers.size(), 3u);
    EXPECT_EQ(spare_seen, 2);
    spare.join();
    EXPECT_EQ(spare_started.load(), 40);
}

TEST(CpuPool, DroppedSpareTasksSkipWhatNoThreadHasTaken) {
    Gate gate;
    std::atomic<int> started{0}, finished{0};
    std::thread opener;
    {
        nlp::SpareTimeTasks tasks(50, 3, [&](int) {
            ++started;
            gate.wait();
            ++finished;
        });
        ASSERT_TRUE(eventually([&] { return started.load() == 2; }));
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.let_through();
        });
    } // waits for the two running
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(started.load(), 2);
    opener.join();
}
