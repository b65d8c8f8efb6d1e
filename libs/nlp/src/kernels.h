#pragma once
// The arithmetic of the tok2vec and ner models, in a few small kernels that follow the reference's order of
// operations. Matrices are float32, row-major; "n" is the number of rows (tokens).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nlp::kernels {

// thinc's hash of a 64-bit id with a 32-bit seed: four 32-bit bucket keys.
void hash_id(std::uint64_t id, std::uint32_t seed, std::uint32_t out[4]);

// out[0..width) += the sum of the four rows of `table` (n_rows × width) that `id` hashes to with `seed`,
// added one after the other as the reference's gather_add does.
void hash_embed(const float* table, std::int64_t n_rows, int width, std::uint64_t id, std::uint32_t seed,
                float* out);

// Y (n × n_out) = X (n × n_in) · Wᵀ (W is n_out × n_in).
void gemm_nt(const float* X, int n, int n_in, const float* W, int n_out, float* Y);

// The same product with Eigen (kernels_eigen.cpp; on x86 the only code built for AVX2 and FMA, and gemm_nt
// calls it only when the processor has them).
void gemm_nt_eigen(const float* X, int n, int n_in, const float* W, int n_out, float* Y);

// The same product without Eigen, for processors that lack the instructions it was built for.
void gemm_nt_portable(const float* X, int n, int n_in, const float* W, int n_out, float* Y);

// Y (n × n_out) = X · Wᵀ + b.
void linear(const float* X, int n, int n_in, const float* W, const float* b, int n_out, float* Y);

// Maxout: for every row and output unit, the largest of the `pieces` affine values X·W[o,p]ᵀ + b[o,p]
// (W is n_out × pieces × n_in). `scratch` is resized as needed.
void maxout(const float* X, int n, int n_in, const float* W, const float* b, int n_out, int pieces, float* Y,
            std::vector<float>& scratch);

// In place, per row: (x − mean) / sqrt(var + 1e-8) · G + b, thinc's layer normalisation.
void layer_norm(float* X, int n, int width, const float* G, const float* b);

// The window of `window` rows on each side, concatenated: out (n × (2·window+1)·width); rows beyond the ends
// of X are zeros.
void seq2col(const float* X, int n, int width, int window, float* out);

} // namespace nlp::kernels

namespace nlp {

// Runs task(i) for i in [0, count) on up to `threads` threads (the caller's included). Work is split into
// tasks by the caller, never by the thread count, so the results do not depend on how many threads run.
// A task may itself call run_tasks. The threads are the process's own, started once and kept.
void run_tasks(int count, int threads, const std::function<void(int)>& task);

// Runs `body` on one of those threads while the caller goes on. wait() returns once it has run (the caller
// runs it itself when no thread has taken it yet) and rethrows what it threw; the destructor waits too.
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

} // namespace nlp
