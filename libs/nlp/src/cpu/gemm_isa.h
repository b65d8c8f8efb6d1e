#pragma once
// The kernels of each instruction set, defined in the files built for it. Declarations only: those files
// are compiled for their instruction set and must share no inline code with the rest of the library, so
// they include this header and nothing of the library's besides. gemm.cpp puts them in the tables that
// kernels_for() hands out, after the processor has been checked.

namespace nlp::cpu {

namespace portable {
void gemm_nt(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
             bool accumulate, const float* bias);
void gemm_nn(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k);
void gemm_nt_block(const float* X, int n, int n_in, const float* W, int n_out, float* Y);
void gelu(float* x, int n);
void softmax_rows(float* s, int rows, int cols, float scale);
} // namespace portable

// gemm_avx2.cpp (packed products, GELU, softmax) and gemm_block_avx2.cpp (the block product, with Eigen).
namespace avx2 {
void gemm_nt(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
             bool accumulate, const float* bias);
void gemm_nn(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k);
void gemm_nt_block(const float* X, int n, int n_in, const float* W, int n_out, float* Y);
void gelu(float* x, int n);
void softmax_rows(float* s, int rows, int cols, float scale);
} // namespace avx2

// gemm_avx2.cpp too: the packed products with AVX-512 register tiles; the other kernels are the AVX2 ones.
namespace avx512 {
void gemm_nt(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
             bool accumulate, const float* bias);
void gemm_nn(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k);
} // namespace avx512

} // namespace nlp::cpu
