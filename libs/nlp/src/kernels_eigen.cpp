// Matrix products with Eigen. On x86 this file is built for AVX2 and FMA, and it is the only file of the
// library that includes Eigen or uses those instructions, so no code built for them is ever shared with code
// that runs on processors without them; kernels.cpp calls in here only after checking the processor.

#include <Eigen/Core>

namespace nlp::kernels {

// Declared in kernels.h, which is not included here: nothing but this function is built for AVX2.
void gemm_nt_eigen(const float* X, int n, int n_in, const float* W, int n_out, float* Y);

void gemm_nt_eigen(const float* X, int n, int n_in, const float* W, int n_out, float* Y) {
    using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::Map<RowMatrix>(Y, n, n_out).noalias() =
        Eigen::Map<const RowMatrix>(X, n, n_in) * Eigen::Map<const RowMatrix>(W, n_out, n_in).transpose();
}

} // namespace nlp::kernels
