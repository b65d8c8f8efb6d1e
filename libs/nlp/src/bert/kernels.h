#pragma once
// Matrix products of the encoder. Matrices are float32 and row-major with explicit leading dimensions, so
// that a column block of a layer's output or one attention head's slice can be addressed in place.
// Declarations only: bert/kernels_avx.cpp is built for AVX2 and FMA and must not share inline code with
// the rest of the library.

namespace nlp::bert::kernels {

// C (m × n, row stride ldc) = A (m × k, ldA) · Bᵀ, B being n × k (ldB), plus `bias` (n values) to every
// row when given; `accumulate` adds to C. Each element's value depends only on its row of A, its row of B
// and its bias, never on m, n or where the block lies, so callers may split a product freely.
void gemm_nt(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
             bool accumulate = false, const float* bias = nullptr);
// C (m × n) = A (m × k) · B (k × n).
void gemm_nn(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k);

// In place: x · ½ · (1 + erf(x / √2)), the exact GELU.
void gelu(float* x, int n);
// In place, per row of `cols`: the softmax of the row divided by `scale`.
void softmax_rows(float* s, int rows, int cols, float scale);

// The same for processors with AVX2 and FMA (checked by the functions above): products on packed,
// cache-sized blocks with a register-tiled kernel.
void gemm_nt_packed(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
                    bool accumulate, const float* bias);
void gemm_nn_packed(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k);
// The same products for processors with AVX-512F besides (checked by the functions above), bit for bit
// the results of the AVX2 ones.
void gemm_nt_avx512(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
                    bool accumulate, const float* bias);
void gemm_nn_avx512(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k);
void gelu_avx(float* x, int n);
void softmax_rows_avx(float* s, int rows, int cols, float scale);

} // namespace nlp::bert::kernels
