#pragma once
// The library's one pool of threads: every parallel step of the pipelines and of the BERT encoder runs its
// tasks on it. The caller says how many threads a step may use (its own included); the pool starts threads
// as calls first ask for them and keeps them for the life of the process, so no call starts threads of its
// own and a call on one thread never runs on more than it was given. Its spare-time tasks, which the work
// beside the pipelines uses, are nlp::SpareTimeTasks of the runtime's public header (made in pool.cpp).

#include <functional>
#include <memory>

namespace nlp::cpu {

// Runs task(i) for i in [0, count) on up to `threads` threads, the calling one included; with one thread
// (or one task) everything runs on the calling thread and the pool is not asked. Work is split into tasks
// by the caller, never by the thread count, so the results do not depend on how many threads run. A task
// may itself call run_tasks. The first exception a task throws is rethrown once every task has run.
void run_tasks(int count, int threads, const std::function<void(int)>& task);

// Runs `body` on one of the pool's threads while the caller goes on. wait() returns once it has run (the
// caller runs it itself when no thread has taken it yet) and rethrows what it threw; the destructor waits
// too.
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<void()> body);
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    void wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The threads the pool has started so far: the most helpers any call has asked for at once (a call on `t`
// threads asks for t − 1, a background task for one, nlp::SpareTimeTasks on `t` threads for t − 1).
int pool_threads();

} // namespace nlp::cpu
