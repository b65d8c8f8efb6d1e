// The encoder's matrix products with Eigen. Built for AVX2 and FMA on x86, like the pipeline runtime's
// kernels_eigen.cpp, and called only after the processor has been checked.

#include "kernels.h"

#include <Eigen/Core>

namespace nlp::bert::kernels {

namespace {
using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Strided = Eigen::OuterStride<>;
using ConstView = Eigen::Map<const RowMatrix, Eigen::Unaligned, Strided>;
using View = Eigen::Map<RowMatrix, Eigen::Unaligned, Strided>;
} // namespace

void gemm_nt_avx(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
                 bool accumulate) {
    View c(C, m, n, Strided(ldc));
    const ConstView a(A, m, k, Strided(lda));
    const ConstView b(B, n, k, Strided(ldb));
    if (accumulate)
        c.noalias() += a * b.transpose();
    else
        c.noalias() = a * b.transpose();
}

void gemm_nn_avx(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k) {
    View c(C, m, n, Strided(ldc));
    c.noalias() = ConstView(A, m, k, Strided(lda)) * ConstView(B, k, n, Strided(ldb));
}

} // namespace nlp::bert::kernels
