// The library's thread pool: every task runs once, errors reach the caller, nested and concurrent calls
// and background tasks share the threads without waiting forever, and a call never runs on more threads
// than it was given.

#include "src/cpu/pool.h"

#include <gtest/gtest.h>

#include <atomic>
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
