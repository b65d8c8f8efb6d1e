/*
 * Provides the plain-loop kernels and picks the kernel table for the processor. Each table fills
 * the same set of function pointers, and kernels_for() hands one out only after supports() accepts
 * its instruction set. kernels() makes that choice once, and the inline wrappers in the header
 * call through it.
 */
#include "gemm.h"

#include "gemm_isa.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nlp::cpu {

// The portable kernels: plain loops, each element's products summed in depth order (the reference's speed,
// not ours), for processors without the instructions the others were built for.
namespace portable {

// B is stored transposed, so each element is the dot product of a row of A and a row of B, both
// read contiguously. Without `accumulate` the old contents of C are never used. The bias is added
// once, after the sum.
void gemm_nt(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
             bool accumulate, const float* bias) {
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            float s = 0.0f;
            for (int p = 0; p < k; ++p)
                s +=
                    A[static_cast<std::ptrdiff_t>(i) * lda + p] * B[static_cast<std::ptrdiff_t>(j) * ldb + p];
            float& c = C[static_cast<std::ptrdiff_t>(i) * ldc + j];
            c = accumulate ? c + s : s;
            if (bias)
                c += bias[j];
        }
}

// The depth loop sits outside the column loop so that B is read along its rows. C is cleared and
// then built up in place, so it must not overlap A or B.
void gemm_nn(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k) {
    for (int i = 0; i < m; ++i) {
        float* c = C + static_cast<std::ptrdiff_t>(i) * ldc;
        std::fill(c, c + n, 0.0f);
        for (int p = 0; p < k; ++p) {
            const float a = A[static_cast<std::ptrdiff_t>(i) * lda + p];
            const float* b = B + static_cast<std::ptrdiff_t>(p) * ldb;
            for (int j = 0; j < n; ++j)
                c[j] += a * b[j];
        }
    }
}

void gemm_nt_block(const float* X, int n, int n_in, const float* W, int n_out, float* Y) {
    gemm_nt(X, n_in, W, n_in, Y, n_out, n, n_out, n_in, false, nullptr);
}

void gelu(float* x, int n) {
    for (int i = 0; i < n; ++i)
        x[i] = x[i] * 0.5f * (1.0f + std::erf(x[i] * static_cast<float>(M_SQRT1_2)));
}

void softmax_rows(float* s, int rows, int cols, float scale) {
    for (int r = 0; r < rows; ++r) {
        float* row = s + static_cast<std::ptrdiff_t>(r) * cols;
        // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow for finite
        // scores. With scale 2, the row 2, 4 becomes 1, 2, then exp(-1) and exp(0), about 0.368
        // and 1, and finally 0.269 and 0.731.
        float mx = -std::numeric_limits<float>::infinity();
        for (int j = 0; j < cols; ++j) {
            row[j] /= scale;
            mx = std::max(mx, row[j]);
        }
        float sum = 0.0f;
        for (int j = 0; j < cols; ++j) {
            row[j] = std::exp(row[j] - mx);
            sum += row[j];
        }
        for (int j = 0; j < cols; ++j)
            row[j] /= sum;
    }
}

} // namespace portable

namespace {

constexpr Kernels kPortable{portable::gemm_nt, portable::gemm_nn, portable::gemm_nt_block, portable::gelu,
                            portable::softmax_rows};
#if defined(__x86_64__) || defined(__i386__)
constexpr Kernels kAvx2{avx2::gemm_nt, avx2::gemm_nn, avx2::gemm_nt_block, avx2::gelu, avx2::softmax_rows};
// Only the products have AVX-512 tiles; the block product, GELU and softmax are the AVX2 ones, so that
// every result is the same on both processors.
constexpr Kernels kAvx512{avx512::gemm_nt, avx512::gemm_nn, avx2::gemm_nt_block, avx2::gelu,
                          avx2::softmax_rows};
#endif

} // namespace

const Kernels* kernels_for(Isa set) {
    if (!supports(set))
        return nullptr;
    switch (set) {
    case Isa::Portable:
        return &kPortable;
#if defined(__x86_64__) || defined(__i386__)
    case Isa::Avx2:
        return &kAvx2;
    case Isa::Avx512:
        return &kAvx512;
#else
    default:
        return nullptr;
#endif
    }
    return nullptr;
}

const Kernels& kernels() {
    // Initialised on the first call, thread-safely, and fixed for the life of the process. The
    // dereference relies on isa() naming a set that kernels_for() has a table for.
    static const Kernels& chosen = *kernels_for(isa());
    return chosen;
}

} // namespace nlp::cpu
