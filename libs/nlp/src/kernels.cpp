#include "kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace nlp::kernels {

namespace {

inline std::uint64_t rotl64(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

inline std::uint64_t fmix64(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}
} // namespace

void hash_id(std::uint64_t id, std::uint32_t seed, std::uint32_t out[4]) {
    // MurmurHash3 (x64, 128-bit) of the id's eight bytes: a single tail block, then finalisation.
    constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
    constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;
    std::uint64_t h1 = seed;
    std::uint64_t h2 = seed;
    std::uint64_t k1 = id * c1;
    k1 = rotl64(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 ^= 8;
    h2 ^= 8;
    h1 += h2;
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;
    out[0] = static_cast<std::uint32_t>(h1);
    out[1] = static_cast<std::uint32_t>(h1 >> 32);
    out[2] = static_cast<std::uint32_t>(h2);
    out[3] = static_cast<std::uint32_t>(h2 >> 32);
}

void hash_embed(const float* table, std::int64_t n_rows, int width, std::uint64_t id, std::uint32_t seed,
                float* out) {
    std::uint32_t keys[4];
    hash_id(id, seed, keys);
    for (std::uint32_t key : keys) {
        const float* row =
            table + static_cast<std::int64_t>(key % static_cast<std::uint64_t>(n_rows)) * width;
        for (int i = 0; i < width; ++i)
            out[i] += row[i];
    }
}

// Processors without AVX2 and FMA: plain dot products (the reference's speed, not ours).
void gemm_nt_portable(const float* X, int n, int n_in, const float* W, int n_out, float* Y) {
    for (int r = 0; r < n; ++r) {
        const float* x = X + static_cast<std::int64_t>(r) * n_in;
        float* y = Y + static_cast<std::int64_t>(r) * n_out;
        for (int o = 0; o < n_out; ++o) {
            const float* w = W + static_cast<std::int64_t>(o) * n_in;
            float sum = 0.0f;
            for (int i = 0; i < n_in; ++i)
                sum += x[i] * w[i];
            y[o] = sum;
        }
    }
}

namespace {
bool have_eigen_instructions() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
#else
    return true; // elsewhere the Eigen file is built for the baseline instruction set
#endif
}
} // namespace

void gemm_nt(const float* X, int n, int n_in, const float* W, int n_out, float* Y) {
    if (n == 0)
        return;
    if (have_eigen_instructions())
        gemm_nt_eigen(X, n, n_in, W, n_out, Y);
    else
        gemm_nt_portable(X, n, n_in, W, n_out, Y);
}

void linear(const float* X, int n, int n_in, const float* W, const float* b, int n_out, float* Y) {
    gemm_nt(X, n, n_in, W, n_out, Y);
    for (int r = 0; r < n; ++r) {
        float* y = Y + static_cast<std::int64_t>(r) * n_out;
        for (int o = 0; o < n_out; ++o)
            y[o] += b[o];
    }
}

void maxout(const float* X, int n, int n_in, const float* W, const float* b, int n_out, int pieces, float* Y,
            std::vector<float>& scratch) {
    const int wide = n_out * pieces;
    scratch.resize(static_cast<std::size_t>(n) * wide);
    linear(X, n, n_in, W, b, wide, scratch.data());
    for (int r = 0; r < n; ++r) {
        const float* z = scratch.data() + static_cast<std::int64_t>(r) * wide;
        float* y = Y + static_cast<std::int64_t>(r) * n_out;
        for (int o = 0; o < n_out; ++o) {
            const float* p = z + o * pieces;
            float best = p[0];
            for (int k = 1; k < pieces; ++k)
                best = p[k] > best ? p[k] : best;
            y[o] = best;
        }
    }
}

void layer_norm(float* X, int n, int width, const float* G, const float* b) {
    for (int r = 0; r < n; ++r) {
        float* x = X + static_cast<std::int64_t>(r) * width;
        double sum = 0.0;
        for (int i = 0; i < width; ++i)
            sum += x[i];
        const float mu = static_cast<float>(sum / width);
        double sq = 0.0;
        for (int i = 0; i < width; ++i) {
            const double d = static_cast<double>(x[i] - mu);
            sq += d * d;
        }
        const float var = static_cast<float>(sq / width) + 1e-08f;
        const float scale = std::pow(var, -0.5f);
        for (int i = 0; i < width; ++i)
            x[i] = (x[i] - mu) * scale * G[i] + b[i];
    }
}

void seq2col(const float* X, int n, int width, int window, float* out) {
    const int span = 2 * window + 1;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(float);
    for (int r = 0; r < n; ++r) {
        float* o = out + static_cast<std::int64_t>(r) * span * width;
        for (int k = 0; k < span; ++k) {
            const int src = r - window + k;
            if (src < 0 || src >= n)
                std::memset(o + k * width, 0, row_bytes);
            else
                std::memcpy(o + k * width, X + static_cast<std::int64_t>(src) * width, row_bytes);
        }
    }
}

} // namespace nlp::kernels

namespace nlp {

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
    std::mutex error_mutex;
    std::exception_ptr error;

    void work() {
        for (int i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            try {
                (*task)(i);
            } catch (...) {
                const std::lock_guard lock(error_mutex);
                if (!error)
                    error = std::current_exception();
            }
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

    // Runs what is left of the job on the calling thread, drops the tickets no thread has picked up and
    // waits for the threads still running one of its tasks; after that no thread touches the job. The
    // caller never waits for a task that no thread has started, so nested jobs cannot deadlock. While it
    // waits it takes the tickets of other jobs (those its job's tasks started, for one) instead of idling:
    // the calling thread counts among the threads a call was given.
    void finish(Job& job) {
        job.work();
        std::unique_lock lock(mutex_);
        std::erase(tickets_, &job);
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
            wake_.wait(lock, [&] { return !tickets_.empty(); });
            Job* job = tickets_.front();
            tickets_.pop_front();
            run_ticket(*job, lock);
        }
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

void BackgroundTask::wait() {
    if (!state_)
        return;
    pool().finish(state_->job);
    const std::exception_ptr error = state_->job.error;
    state_.reset();
    if (error)
        std::rethrow_exception(error);
}

BackgroundTask::~BackgroundTask() {
    if (state_)
        pool().finish(state_->job);
}

} // namespace nlp
