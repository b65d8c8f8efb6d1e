#include "pool.h"

#include "nlp/pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace nlp::cpu {

namespace {

// One run_tasks call: its tasks are taken one index at a time by the caller and by the pool threads that
// picked up one of its tickets.
struct Job {
    const std::function<void(int)>* task = nullptr;
    int count = 0;
    // On a cache line of its own: every task taken writes it, and threads picking up or leaving a ticket
    // write `users`.
    alignas(64) std::atomic<int> next{0};
    alignas(64) int users = 0; // pool threads inside work(); guarded by the pool's mutex
    int max_users = 0;         // a spare-time job: the most pool threads on it at once
    std::mutex error_mutex;
    std::exception_ptr error;

    bool left() const { return next.load(std::memory_order_relaxed) < count; }

    // Runs task(i) when i is still to run; false when every task had been taken.
    bool run_one(int i) {
        if (i >= count)
            return false;
        try {
            (*task)(i);
        } catch (...) {
            const std::lock_guard lock(error_mutex);
            if (!error)
                error = std::current_exception();
        }
        return true;
    }

    void work() {
        while (run_one(next.fetch_add(1, std::memory_order_relaxed))) {
        }
    }
};

// Threads kept for the life of the process and shared by every caller, so that no call starts threads of
// its own. It grows to the most threads a call has asked for.
class Pool {
public:
    // Hands `helpers` tickets of the job to the pool's threads.
    void submit(Job& job, int helpers) {
        {
            const std::lock_guard lock(mutex_);
            while (static_cast<int>(threads_.size()) < helpers)
                threads_.emplace_back([this] { loop(); });
            for (int h = 0; h < helpers; ++h)
                tickets_.push_back(&job);
        }
        if (helpers == 1)
            wake_.notify_one();
        else
            wake_.notify_all();
        released_.notify_all(); // a thread waiting in finish() may take them too
    }

    // Lists a spare-time job, whose tasks the threads take one at a time when no ticket is waiting.
    void submit_spare(Job& job) {
        {
            const std::lock_guard lock(mutex_);
            while (static_cast<int>(threads_.size()) < job.max_users)
                threads_.emplace_back([this] { loop(); });
            spare_.push_back(&job);
        }
        wake_.notify_all();
    }

    int threads() {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(threads_.size());
    }

    // Runs what is left of the job on the calling thread, drops the tickets no thread has picked up and
    // waits for the threads still running one of its tasks; after that no thread touches the job. The
    // caller never waits for a task that no thread has started, so nested jobs cannot deadlock. While it
    // waits it takes the tickets of other jobs (those its job's tasks started, for one) instead of idling:
    // the calling thread counts among the threads a call was given.
    void finish(Job& job) {
        job.work();
        std::unique_lock lock(mutex_);
        std::erase(tickets_, &job);
        std::erase(spare_, &job);
        while (job.users != 0) {
            if (tickets_.empty()) {
                released_.wait(lock);
                continue;
            }
            Job* other = tickets_.front();
            tickets_.pop_front();
            run_ticket(*other, lock);
        }
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            Job* spare = nullptr;
            wake_.wait(lock, [&] { return !tickets_.empty() || (spare = spare_job()) != nullptr; });
            if (!tickets_.empty()) {
                Job* job = tickets_.front();
                tickets_.pop_front();
                run_ticket(*job, lock);
                continue;
            }
            // One task only: a ticket that arrives meanwhile is taken next.
            ++spare->users;
            lock.unlock();
            spare->run_one(spare->next.fetch_add(1, std::memory_order_relaxed));
            lock.lock();
            if (--spare->users == 0)
                released_.notify_all();
        }
    }

    // A spare-time job with a task left and room for one more thread; the jobs whose tasks have all been
    // taken leave the list (their callers wait for the ones still running).
    Job* spare_job() {
        std::erase_if(spare_, [](const Job* j) { return !j->left(); });
        for (Job* j : spare_)
            if (j->users < j->max_users)
                return j;
        return nullptr;
    }

    // Works on `job` with the lock released; a thread waiting in finish() learns when its users reach 0.
    void run_ticket(Job& job, std::unique_lock<std::mutex>& lock) {
        ++job.users;
        lock.unlock();
        job.work();
        lock.lock();
        if (--job.users == 0)
            released_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable released_;
    std::deque<Job*> tickets_;
    std::vector<Job*> spare_;
    std::vector<std::thread> threads_;
};

Pool& pool() {
    // Never destroyed: its threads wait for work until the process ends.
    static Pool* const shared = new Pool;
    return *shared;
}

} // namespace

void run_tasks(int count, int threads, const std::function<void(int)>& task) {
    const int workers = std::max(1, std::min(threads, count));
    if (workers == 1) {
        for (int i = 0; i < count; ++i)
            task(i);
        return;
    }
    Job job;
    job.task = &task;
    job.count = count;
    pool().submit(job, workers - 1);
    pool().finish(job);
    if (job.error)
        std::rethrow_exception(job.error);
}

struct BackgroundTask::State {
    std::function<void()> body;
    std::function<void(int)> task;
    Job job;
};

BackgroundTask::BackgroundTask(std::function<void()> body) : state_(std::make_unique<State>()) {
    state_->body = std::move(body);
    state_->task = [s = state_.get()](int) { s->body(); };
    state_->job.task = &state_->task;
    state_->job.count = 1;
    pool().submit(state_->job, 1);
}

namespace {

// Waits for the job of `state`, drops the state and rethrows the first exception a task threw.
template <typename State> void finish_rethrowing(std::unique_ptr<State>& state) {
    if (!state)
        return;
    pool().finish(state->job);
    const std::exception_ptr error = state->job.error;
    state.reset();
    if (error)
        std::rethrow_exception(error);
}

} // namespace

void BackgroundTask::wait() {
    finish_rethrowing(state_);
}

BackgroundTask::~BackgroundTask() {
    if (state_)
        pool().finish(state_->job);
}

int pool_threads() {
    return pool().threads();
}

} // namespace nlp::cpu

namespace nlp {

struct SpareTimeTasks::State {
    std::function<void(int)> task;
    cpu::Job job;
};

SpareTimeTasks::SpareTimeTasks(int count, int threads, std::function<void(int)> task)
    : state_(std::make_unique<State>()) {
    state_->task = std::move(task);
    state_->job.task = &state_->task;
    state_->job.count = std::max(0, count);
    state_->job.max_users = std::min(threads, count) - 1;
    if (state_->job.max_users > 0)
        cpu::pool().submit_spare(state_->job);
}

SpareTimeTasks::~SpareTimeTasks() {
    if (!state_)
        return;
    state_->job.next.store(state_->job.count, std::memory_order_relaxed);
    cpu::pool().finish(state_->job);
}

void SpareTimeTasks::join() {
    cpu::finish_rethrowing(state_);
}

} // namespace nlp
