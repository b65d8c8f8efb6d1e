// The kernels of the tok2vec and ner arithmetic one by one (the products of each instruction set), on
// shapes of the large Italian pipeline's tok2vec (width 96, maxout of 3 pieces over a window of one token on
// each side) for a block of 2048 tokens; counters give GFLOP/s or rows per second. Registered in nlp_bench.

#include "src/cpu/gemm.h"
#include "src/kernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int kRows = 2048;
constexpr int kWidth = 96;
constexpr int kPieces = 3;
constexpr int kWindowIn = 3 * kWidth; // seq2col of one token on each side

std::vector<float> random_floats(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

void flops_counter(benchmark::State& state, double flops_per_iteration) {
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops_per_iteration / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

// The products of one instruction set on a block: the block product the tok2vec and parser layers use
// (`block`), or the chain product the encoder uses.
void BM_KernelGemm(benchmark::State& state, nlp::cpu::Isa isa, bool block) {
    const nlp::cpu::Kernels* k = nlp::cpu::kernels_for(isa);
    if (!k) {
        state.SkipWithError("the processor lacks this instruction set");
        return;
    }
    const int n_out = static_cast<int>(state.range(0));
    const std::vector<float> X = random_floats(std::size_t(kRows) * kWindowIn, 1);
    const std::vector<float> W = random_floats(std::size_t(n_out) * kWindowIn, 2);
    std::vector<float> Y(std::size_t(kRows) * n_out);
    for (auto _ : state) {
        if (block)
            k->gemm_nt_block(X.data(), kRows, kWindowIn, W.data(), n_out, Y.data());
        else
            k->gemm_nt(X.data(), kWindowIn, W.data(), kWindowIn, Y.data(), n_out, kRows, n_out, kWindowIn,
                       false, nullptr);
        benchmark::DoNotOptimize(Y.data());
    }
    flops_counter(state, 2.0 * kRows * kWindowIn * n_out);
}
BENCHMARK_CAPTURE(BM_KernelGemm, block_avx2, nlp::cpu::Isa::Avx2, true)->Arg(kWidth* kPieces)->Arg(64);
BENCHMARK_CAPTURE(BM_KernelGemm, block_portable, nlp::cpu::Isa::Portable, true)
    ->Arg(kWidth* kPieces)
    ->Arg(64);
BENCHMARK_CAPTURE(BM_KernelGemm, chain_avx2, nlp::cpu::Isa::Avx2, false)->Arg(kWidth* kPieces)->Arg(64);

void BM_KernelMaxout(benchmark::State& state) {
    const std::vector<float> X = random_floats(std::size_t(kRows) * kWindowIn, 3);
    const std::vector<float> W = random_floats(std::size_t(kWidth) * kPieces * kWindowIn, 4);
    const std::vector<float> b = random_floats(std::size_t(kWidth) * kPieces, 5);
    std::vector<float> Y(std::size_t(kRows) * kWidth), scratch;
    for (auto _ : state) {
        nlp::kernels::maxout(X.data(), kRows, kWindowIn, W.data(), b.data(), kWidth, kPieces, Y.data(),
                             scratch);
        benchmark::DoNotOptimize(Y.data());
    }
    flops_counter(state, 2.0 * kRows * kWindowIn * kWidth * kPieces);
}
BENCHMARK(BM_KernelMaxout);

void BM_KernelLayerNorm(benchmark::State& state) {
    std::vector<float> X = random_floats(std::size_t(kRows) * kWidth, 6);
    const std::vector<float> G = random_floats(kWidth, 7);
    const std::vector<float> b = random_floats(kWidth, 8);
    for (auto _ : state) {
        nlp::kernels::layer_norm(X.data(), kRows, kWidth, G.data(), b.data());
        benchmark::DoNotOptimize(X.data());
    }
    state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KernelLayerNorm);

void BM_KernelHashEmbed(benchmark::State& state) {
    constexpr std::int64_t kTableRows = 5000;
    const std::vector<float> table = random_floats(std::size_t(kTableRows) * kWidth, 9);
    std::vector<float> out(kWidth);
    for (auto _ : state) {
        for (std::uint64_t id = 0; id < kRows; ++id)
            nlp::kernels::hash_embed(table.data(), kTableRows, kWidth, id * 0x9E3779B97F4A7C15ULL, 8,
                                     out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KernelHashEmbed);

} // namespace
