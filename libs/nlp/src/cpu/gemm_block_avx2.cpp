// The block product of the AVX2 kernels, with Eigen. On x86 this file is built for AVX2 and FMA, and it is
// the only file of the library that includes Eigen's products; gemm.cpp calls in here only after checking
// the processor.

#include "gemm_isa.h"

#include <Eigen/Core>

namespace nlp::cpu::avx2 {

void gemm_nt_block(const float* X, int n, int n_in, const float* W, int n_out, float* Y) {
    using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::Map<RowMatrix>(Y, n, n_out).noalias() =
        Eigen::Map<const RowMatrix>(X, n, n_in) * Eigen::Map<const RowMatrix>(W, n_out, n_in).transpose();
}

} // namespace nlp::cpu::avx2
