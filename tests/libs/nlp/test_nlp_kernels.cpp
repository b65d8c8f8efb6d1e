#include "src/kernels.h"

#include <gtest/gtest.h>

#include <cmath>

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
