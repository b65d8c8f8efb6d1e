// The matrix products and the encoder's softmax of every instruction set this processor runs: results
// against a double-precision reference over shapes that cross every blocking edge, the invariance the
// threaded encoder relies on (an element's value does not depend on the block it is computed in, nor on
// where a row lies in memory), and the same bits from the AVX-512 tiles as from the AVX2 ones.

#include "src/cpu/gemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

namespace cpu = nlp::cpu;

// The instruction sets this processor runs, each one's kernels.
std::vector<std::pair<cpu::Isa, const cpu::Kernels*>> available() {
    std::vector<std::pair<cpu::Isa, const cpu::Kernels*>> out;
    for (const cpu::Isa isa : {cpu::Isa::Portable, cpu::Isa::Avx2, cpu::Isa::Avx512})
        if (const cpu::Kernels* k = cpu::kernels_for(isa))
            out.emplace_back(isa, k);
    return out;
}

std::vector<float> random_values(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

struct Shape {
    int m, n, k;
};

// Small, one tile, ragged tiles, deeper than one packed block, wider than one packed block, more rows than
// one row block, and no depth at all.
const Shape kShapes[] = {{1, 1, 1},     {6, 16, 8},    {7, 17, 9}, {13, 33, 300},
                         {5, 1600, 20}, {130, 40, 70}, {3, 5, 0}};

TEST(CpuGemm, TheProcessorsInstructionSetIsAmongTheAvailableOnes) {
    EXPECT_NE(cpu::kernels_for(cpu::Isa::Portable), nullptr);
    EXPECT_EQ(&cpu::kernels(), cpu::kernels_for(cpu::isa()));
    // A set the processor lacks is never handed out.
    for (const cpu::Isa isa : {cpu::Isa::Avx2, cpu::Isa::Avx512})
        EXPECT_EQ(cpu::kernels_for(isa) != nullptr, cpu::supports(isa)) << cpu::isa_name(isa);
}

TEST(CpuGemm, ProductWithBiasAndAccumulateMatchesReference) {
    for (const auto& [isa, k] : available()) {
        SCOPED_TRACE(cpu::isa_name(isa));
        for (const Shape& s : kShapes) {
            for (const bool accumulate : {false, true}) {
                const int lda = s.k + 3, ldb = s.k + 1, ldc = s.n + 2;
                const auto A = random_values(static_cast<std::size_t>(s.m) * lda, 1);
                const auto B = random_values(static_cast<std::size_t>(s.n) * ldb, 2);
                const auto bias = random_values(static_cast<std::size_t>(s.n), 3);
                const auto start = random_values(static_cast<std::size_t>(s.m) * ldc, 4);
                std::vector<float> C = start;
                k->gemm_nt(A.data(), lda, B.data(), ldb, C.data(), ldc, s.m, s.n, s.k, accumulate,
                           bias.data());
                for (int i = 0; i < s.m; ++i) {
                    for (int j = 0; j < s.n; ++j) {
                        double want = accumulate ? start[i * ldc + j] : 0.0;
                        for (int p = 0; p < s.k; ++p)
                            want += static_cast<double>(A[i * lda + p]) * B[j * ldb + p];
                        want += bias[j];
                        ASSERT_NEAR(C[i * ldc + j], want, 1e-5 * (s.k + 2))
                            << s.m << "×" << s.n << "×" << s.k << " at " << i << "," << j;
                    }
                    // The padding between rows of C is left alone.
                    for (int j = s.n; j < ldc; ++j)
                        ASSERT_EQ(C[i * ldc + j], start[i * ldc + j]);
                }
            }
        }
    }
}

TEST(CpuGemm, AnyBlockOfAProductIsBitIdenticalToTheWholeProduct) {
    const int m = 50, n = 70, kk = 600;
    const auto A = random_values(static_cast<std::size_t>(m) * kk, 5);
    const auto B = random_values(static_cast<std::size_t>(n) * kk, 6);
    const auto bias = random_values(static_cast<std::size_t>(n), 7);
    for (const auto& [isa, k] : available()) {
        SCOPED_TRACE(cpu::isa_name(isa));
        std::vector<float> whole(static_cast<std::size_t>(m) * n);
        k->gemm_nt(A.data(), kk, B.data(), kk, whole.data(), n, m, n, kk, false, bias.data());
        struct Block {
            int r0, rows, c0, cols;
        };
        for (const Block b :
             {Block{0, 1, 0, 1}, Block{7, 24, 5, 48}, Block{13, 37, 19, 51}, Block{49, 1, 0, 70}}) {
            std::vector<float> part(static_cast<std::size_t>(b.rows) * b.cols);
            k->gemm_nt(A.data() + b.r0 * kk, kk, B.data() + b.c0 * kk, kk, part.data(), b.cols, b.rows,
                       b.cols, kk, false, bias.data() + b.c0);
            for (int r = 0; r < b.rows; ++r)
                ASSERT_EQ(std::memcmp(part.data() + r * b.cols, whole.data() + (b.r0 + r) * n + b.c0,
                                      sizeof(float) * static_cast<std::size_t>(b.cols)),
                          0)
                    << "block at " << b.r0 << "," << b.c0 << " row " << r;
        }
    }
}

TEST(CpuGemm, PlainProductEqualsTheTransposedOneBitForBit) {
    for (const auto& [isa, k] : available()) {
        SCOPED_TRACE(cpu::isa_name(isa));
        for (const Shape& s : kShapes) {
            const auto A = random_values(static_cast<std::size_t>(s.m) * s.k, 8);
            const auto Bt = random_values(static_cast<std::size_t>(s.n) * s.k, 9); // n × k
            std::vector<float> B(static_cast<std::size_t>(s.k) * s.n);             // k × n
            for (int j = 0; j < s.n; ++j)
                for (int p = 0; p < s.k; ++p)
                    B[p * s.n + j] = Bt[j * s.k + p];
            std::vector<float> nn(static_cast<std::size_t>(s.m) * s.n, 7.0f), nt(nn.size());
            k->gemm_nn(A.data(), s.k, B.data(), s.n, nn.data(), s.n, s.m, s.n, s.k);
            k->gemm_nt(A.data(), s.k, Bt.data(), s.k, nt.data(), s.n, s.m, s.n, s.k, false, nullptr);
            EXPECT_EQ(nn, nt) << s.m << "×" << s.n << "×" << s.k;
        }
    }
}

// The block product agrees with the reference on the shapes of the pipelines' layers; the portable one is
// the plain product's chain, bit for bit.
TEST(CpuGemm, BlockProductsAgreeWithTheReference) {
    const Shape shapes[] = {{37, 97, 288}, {256, 288, 288}, {1, 64, 96}, {256, 9, 96}, {5, 3, 0}};
    for (const auto& [isa, k] : available()) {
        SCOPED_TRACE(cpu::isa_name(isa));
        for (const Shape& s : shapes) {
            const auto X = random_values(static_cast<std::size_t>(s.m) * s.k, 17);
            const auto W = random_values(static_cast<std::size_t>(s.n) * s.k, 18);
            std::vector<float> Y(static_cast<std::size_t>(s.m) * s.n, 5.0f);
            k->gemm_nt_block(X.data(), s.m, s.k, W.data(), s.n, Y.data());
            for (int i = 0; i < s.m; ++i)
                for (int j = 0; j < s.n; ++j) {
                    double want = 0.0;
                    for (int p = 0; p < s.k; ++p)
                        want += static_cast<double>(X[i * s.k + p]) * W[j * s.k + p];
                    ASSERT_NEAR(Y[i * s.n + j], want, 1e-5 * (s.k + 2)) << s.m << "×" << s.n << "×" << s.k;
                }
            if (isa == cpu::Isa::Portable) {
                std::vector<float> chain(Y.size());
                k->gemm_nt(X.data(), s.k, W.data(), s.k, chain.data(), s.n, s.m, s.n, s.k, false, nullptr);
                EXPECT_EQ(chain, Y);
            }
        }
    }
}

// The wide-register products give the narrow ones' bits, so results do not depend on the processor's
// vector width: shapes on and off both paths' tiles and blocks of depth, with padded leading dimensions.
TEST(CpuGemm, WideRegisterProductsGiveTheSameBits) {
    const cpu::Kernels* narrow_k = cpu::kernels_for(cpu::Isa::Avx2);
    const cpu::Kernels* wide_k = cpu::kernels_for(cpu::Isa::Avx512);
    if (!wide_k)
        GTEST_SKIP() << "no AVX-512 on this processor";
    const Shape shapes[] = {{1, 1, 1},     {8, 48, 256},  {9, 49, 257},   {7, 17, 9},   {13, 33, 300},
                            {5, 1600, 20}, {130, 40, 70}, {17, 100, 600}, {64, 64, 64}, {3, 5, 0}};
    for (const Shape& s : shapes) {
        for (const bool accumulate : {false, true}) {
            const int lda = s.k + 3, ldb = s.k + 1, ldc = s.n + 2;
            const auto A = random_values(static_cast<std::size_t>(s.m) * lda, 11);
            const auto B = random_values(static_cast<std::size_t>(s.n) * ldb, 12);
            const auto bias = random_values(static_cast<std::size_t>(s.n), 13);
            const auto start = random_values(static_cast<std::size_t>(s.m) * ldc, 14);
            std::vector<float> narrow = start, wide = start;
            narrow_k->gemm_nt(A.data(), lda, B.data(), ldb, narrow.data(), ldc, s.m, s.n, s.k, accumulate,
                              bias.data());
            wide_k->gemm_nt(A.data(), lda, B.data(), ldb, wide.data(), ldc, s.m, s.n, s.k, accumulate,
                            bias.data());
            EXPECT_EQ(std::memcmp(narrow.data(), wide.data(), sizeof(float) * narrow.size()), 0)
                << "A·Bᵀ " << s.m << "×" << s.n << "×" << s.k << (accumulate ? " accumulated" : "");
        }
        // A · B with B k × n in rows of ldb = n + 5.
        const int ldb = s.n + 5;
        const auto A = random_values(static_cast<std::size_t>(s.m) * s.k, 15);
        const auto B = random_values(static_cast<std::size_t>(s.k) * ldb, 16);
        std::vector<float> narrow(static_cast<std::size_t>(s.m) * s.n, 3.0f), wide = narrow;
        narrow_k->gemm_nn(A.data(), s.k, B.data(), ldb, narrow.data(), s.n, s.m, s.n, s.k);
        wide_k->gemm_nn(A.data(), s.k, B.data(), ldb, wide.data(), s.n, s.m, s.n, s.k);
        EXPECT_EQ(narrow, wide) << "A·B " << s.m << "×" << s.n << "×" << s.k;
    }
}

TEST(CpuGemm, SoftmaxRowsMatchReferenceAndIgnoreTheirPlace) {
    for (const auto& [isa, k] : available()) {
        SCOPED_TRACE(cpu::isa_name(isa));
        for (const int cols : {1, 7, 8, 13, 515}) {
            const int rows = 3;
            auto s = random_values(static_cast<std::size_t>(rows) * cols, static_cast<unsigned>(cols));
            for (float& x : s)
                x *= 40.0f; // large scores: the shift by the row's maximum matters
            const std::vector<float> raw = s;
            k->softmax_rows(s.data(), rows, cols, 8.0f);
            for (int r = 0; r < rows; ++r) {
                double mx = -INFINITY, sum = 0.0;
                for (int j = 0; j < cols; ++j)
                    mx = std::max(mx, raw[r * cols + j] / 8.0);
                for (int j = 0; j < cols; ++j)
                    sum += std::exp(raw[r * cols + j] / 8.0 - mx);
                for (int j = 0; j < cols; ++j)
                    ASSERT_NEAR(s[r * cols + j], std::exp(raw[r * cols + j] / 8.0 - mx) / sum, 1e-6)
                        << cols << " columns, row " << r << " col " << j;
            }
            // The last row alone, one float further on in memory, gives the same bits.
            std::vector<float> shifted(static_cast<std::size_t>(cols) + 1);
            std::copy(raw.end() - cols, raw.end(), shifted.begin() + 1);
            k->softmax_rows(shifted.data() + 1, 1, cols, 8.0f);
            EXPECT_EQ(std::memcmp(shifted.data() + 1, s.data() + (rows - 1) * cols, sizeof(float) * cols), 0)
                << cols << " columns";
        }
    }
}

TEST(CpuGemm, GeluMatchesTheExactFormula) {
    for (const auto& [isa, k] : available()) {
        SCOPED_TRACE(cpu::isa_name(isa));
        std::vector<float> x = random_values(37, 19);
        for (float& v : x)
            v *= 6.0f;
        const std::vector<float> raw = x;
        k->gelu(x.data(), static_cast<int>(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(x[i], raw[i] * 0.5 * (1.0 + std::erf(raw[i] / std::sqrt(2.0))), 1e-5) << raw[i];
    }
}

} // namespace
