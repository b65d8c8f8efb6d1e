#include "src/kernels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace k = nlp::kernels;

TEST(NlpKernels, Seq2colPadsTheEndsWithZeros) {
    const std::vector<float> x{1, 2, 3, 4, 5, 6}; // three rows of width 2
    std::vector<float> out(3 * 6, -1.0f);
    k::seq2col(x.data(), 3, 2, 1, out.data());
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 0, 0}));
}

TEST(NlpKernels, MaxoutTakesTheLargestPiecePerUnit) {
    // One input row [1, 2]; two units of three pieces.
    const std::vector<float> x{1, 2};
    const std::vector<float> W{1, 0,  0, 1, -1, 0,  // unit 0: 1, 2, -1
                               0, -1, 2, 2, 0,  0}; // unit 1: -2, 6, 0
    const std::vector<float> b{0, 0, 5, 0, -1, 0};  // unit 0 piece 2 → 4; unit 1 piece 1 → 5
    std::vector<float> y(2);
    std::vector<float> scratch;
    k::maxout(x.data(), 1, 2, W.data(), b.data(), 2, 3, y.data(), scratch);
    EXPECT_EQ(y, (std::vector<float>{4, 5}));
}

TEST(NlpKernels, LayerNormCentresAndScales) {
    std::vector<float> x{1, 2, 3, 4, 10, 10, 10, 10};
    const std::vector<float> G{1, 1, 2, 2};
    const std::vector<float> b{0, 0, 0, 1};
    k::layer_norm(x.data(), 2, 4, G.data(), b.data());
    const float s = 1.0f / std::sqrt(1.25f + 1e-8f);
    EXPECT_NEAR(x[0], -1.5f * s, 1e-6);
    EXPECT_NEAR(x[2], 2 * 0.5f * s, 1e-6);
    EXPECT_NEAR(x[3], 2 * 1.5f * s + 1, 1e-6);
    // A constant row becomes the shift alone (the epsilon keeps it finite).
    EXPECT_EQ(x[4], 0.0f);
    EXPECT_EQ(x[7], 1.0f);
}

TEST(NlpKernels, HashEmbedSumsFourDistinctBuckets) {
    // Row r of the table holds 2^r in column 0, so the sum shows which rows were added.
    std::vector<float> table(16 * 2, 0.0f);
    for (int r = 0; r < 16; ++r)
        table[r * 2] = static_cast<float>(1 << r);
    std::uint32_t keys[4];
    k::hash_id(12345, 8, keys);
    float expected = 0;
    for (auto key : keys)
        expected += table[(key % 16) * 2];
    std::vector<float> out(2, 0.0f);
    k::hash_embed(table.data(), 16, 2, 12345, 8, out.data());
    EXPECT_EQ(out[0], expected);
    std::uint32_t other[4];
    k::hash_id(12345, 9, other);
    EXPECT_NE(std::vector<std::uint32_t>(keys, keys + 4), std::vector<std::uint32_t>(other, other + 4));
}

TEST(NlpKernels, RunTasksRunsEveryTaskOnce) {
    std::vector<std::atomic<int>> hits(100);
    nlp::run_tasks(100, 8, [&](int i) { hits[i]++; });
    for (const auto& h : hits)
        EXPECT_EQ(h.load(), 1);
    EXPECT_THROW(nlp::run_tasks(10, 4,
                                [](int i) {
                                    if (i == 7)
                                        throw std::runtime_error("x");
                                }),
                 std::runtime_error);
}

TEST(NlpKernels, EigenAndPortableProductsAgree) {
    const int n = 37, k = 288, m = 97;
    std::vector<float> X(n * k), W(m * k);
    for (int i = 0; i < n * k; ++i)
        X[i] = static_cast<float>((static_cast<long long>(i) * 7919) % 2001) / 1000.0f - 1.0f;
    for (int i = 0; i < m * k; ++i)
        W[i] = static_cast<float>((static_cast<long long>(i) * 104729) % 1999) / 1000.0f - 1.0f;
    std::vector<float> a(n * m), b(n * m);
    k::gemm_nt_portable(X.data(), n, k, W.data(), m, a.data());
    k::gemm_nt(X.data(), n, k, W.data(), m, b.data());
    for (int i = 0; i < n * m; ++i)
        ASSERT_NEAR(a[i], b[i], 1e-3f * (1.0f + std::fabs(a[i])));
    // Row 3 of the product is its own dot products.
    float dot = 0;
    for (int i = 0; i < k; ++i)
        dot += X[3 * k + i] * W[5 * k + i];
    EXPECT_NEAR(b[3 * m + 5], dot, 1e-3f);
}

TEST(NlpKernels, ConcurrentCallersNestedTasksAndBackgroundTasksShareThePool) {
    // Several callers at once, each task spreading work of its own, and background tasks beside them:
    // every task runs exactly once and nothing waits forever.
    constexpr int kCallers = 4, kOuter = 12, kInner = 9;
    std::vector<std::atomic<int>> hits(kCallers * kOuter * kInner);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            nlp::run_tasks(kOuter, 4, [&](int o) {
                nlp::run_tasks(kInner, 3, [&](int i) { hits[(c * kOuter + o) * kInner + i]++; });
            });
        });
    std::atomic<int> background{0};
    {
        nlp::BackgroundTask waited([&] { nlp::run_tasks(20, 4, [&](int) { background++; }); });
        nlp::BackgroundTask left([&] { background += 100; }); // the destructor waits for it
        waited.wait();
        EXPECT_GE(background.load(), 20);
    }
    for (std::thread& t : callers)
        t.join();
    for (const auto& h : hits)
        EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(background.load(), 120);
    nlp::BackgroundTask failing([] { throw std::runtime_error("x"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
}

TEST(NlpKernels, CallersWaitingForBackgroundTasksTakeOtherJobsWork) {
    // Callers that wait for a background task run the queued tasks of other jobs meanwhile, nested ones
    // among them: every task still runs exactly once and every wait ends.
    constexpr int kCallers = 6, kOuter = 8, kInner = 5, kSide = 10;
    std::vector<std::atomic<int>> nested(kCallers * kOuter * kInner);
    std::vector<std::atomic<int>> side(kCallers * kSide);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round) {
                nlp::BackgroundTask background([&] {
                    nlp::run_tasks(kOuter, 4, [&](int o) {
                        nlp::run_tasks(kInner, 3, [&](int i) { nested[(c * kOuter + o) * kInner + i]++; });
                    });
                });
                nlp::run_tasks(kSide, 4, [&](int i) { side[c * kSide + i]++; });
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
