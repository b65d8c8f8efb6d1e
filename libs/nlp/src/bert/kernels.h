#pragma once
// Matrix products of the encoder. Matrices are float32 and row-major with explicit leading dimensions, so
// that a column block of a layer's output or one attention head's slice can be addressed in place.
// Declarations only: bert/kernels_avx.cpp is built for AVX2 and FMA and must not share inline code with
// the rest of the library.

namespace nlp::bert::kernels {

// C (m × n, row stride ldc) = A (m × k, ldA) · Bᵀ, B being n × k (ldB); `accumulate` adds to C.
void gemm_nt(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
             bool accumulate = false);
// C (m × n) = A (m × k) · B (k × n).
void gemm_nn(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k);

// In place: x · ½ · (1 + erf(x / √2)), the exact GELU.
void gelu(float* x, int n);
// In place, per row of `cols`: the softmax of the row divided by `scale`.
void softmax_rows(float* s, int rows, int cols, float scale);

// The same with Eigen, for processors with AVX2 and FMA (checked by the functions above).
void gemm_nt_avx(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
                 bool accumulate);
void gemm_nn_avx(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k);
void gelu_avx(float* x, int n);
void softmax_rows_avx(float* s, int rows, int cols, float scale);

} // namespace nlp::bert::kernels
