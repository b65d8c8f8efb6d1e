#pragma once
// The library's one family of matrix products, with the encoder's GELU and softmax beside them: each
// built once per instruction set (portable C++; AVX2 with FMA; AVX-512 register tiles) and chosen at run
// time for the processor. Matrices are float32 and row-major; leading dimensions let a caller address a
// column block or one attention head's slice in place.
//
// Two products, for two needs. gemm_nt and gemm_nn compute every element as one chain of multiply-adds
// over the depth in order, so its value depends only on its own row of A and column of B: callers may
// split a product between threads any way they like and get the same bits (the BERT encoder does).
// gemm_nt_block is the fastest product of a dense block; an element's value may depend on the block's
// shape, so its callers (the tok2vec and parser models) keep their blocks' shapes fixed.
//
// Within one instruction set the results never vary from call to call; the AVX-512 products give the
// bits of the AVX2 ones.

#include "isa.h"

namespace nlp::cpu {

struct Kernels {
    // C (m × n, row stride ldc) = A (m × k, lda) · Bᵀ, B being n × k (ldb), plus `bias` (n values) to
    // every row when given; `accumulate` adds to C.
    void (*gemm_nt)(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
                    bool accumulate, const float* bias);
    // C (m × n) = A (m × k) · B (k × n).
    void (*gemm_nn)(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k);
    // Y (n × n_out) = X (n × n_in) · Wᵀ, W being n_out × n_in, all dense.
    void (*gemm_nt_block)(const float* X, int n, int n_in, const float* W, int n_out, float* Y);
    // In place: x · ½ · (1 + erf(x / √2)), the exact GELU.
    void (*gelu)(float* x, int n);
    // In place, per row of `cols`: the softmax of the row divided by `scale`.
    void (*softmax_rows)(float* s, int rows, int cols, float scale);
};

// The kernels built for `set`, or nullptr when this build or this processor lacks them.
const Kernels* kernels_for(Isa set);

// The kernels of isa(), the ones every caller uses.
const Kernels& kernels();

inline void gemm_nt(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
                    bool accumulate = false, const float* bias = nullptr) {
    if (m > 0 && n > 0)
        kernels().gemm_nt(A, lda, B, ldb, C, ldc, m, n, k, accumulate, bias);
}
inline void gemm_nn(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n,
                    int k) {
    if (m > 0 && n > 0)
        kernels().gemm_nn(A, lda, B, ldb, C, ldc, m, n, k);
}
inline void gemm_nt_block(const float* X, int n, int n_in, const float* W, int n_out, float* Y) {
    if (n > 0)
        kernels().gemm_nt_block(X, n, n_in, W, n_out, Y);
}
inline void gelu(float* x, int n) {
    kernels().gelu(x, n);
}
inline void softmax_rows(float* s, int rows, int cols, float scale) {
    if (rows > 0 && cols > 0) // an empty row has no maximum to read
        kernels().softmax_rows(s, rows, cols, scale);
}

} // namespace nlp::cpu
