#pragma once
// The layers' arithmetic of the tok2vec, tagger and parser models, in a few small kernels that follow the
// reference's order of operations; their products are the block products of cpu/gemm.h. Matrices are
// float32, row-major; "n" is the number of rows (tokens).

#include <cstdint>
#include <vector>

namespace nlp::kernels {

// thinc's hash of a 64-bit id with a 32-bit seed: four 32-bit bucket keys.
void hash_id(std::uint64_t id, std::uint32_t seed, std::uint32_t out[4]);

// out[0..width) += the sum of the four rows of `table` (n_rows × width) that `id` hashes to with `seed`,
// added one after the other as the reference's gather_add does.
void hash_embed(const float* table, std::int64_t n_rows, int width, std::uint64_t id, std::uint32_t seed,
                float* out);

// Y (n × n_out) = X · Wᵀ + b.
void linear(const float* X, int n, int n_in, const float* W, const float* b, int n_out, float* Y);

// Maxout: for every row and output unit, the largest of the `pieces` affine values X·W[o,p]ᵀ + b[o,p]
// (W is n_out × pieces × n_in). `scratch` is resized as needed.
void maxout(const float* X, int n, int n_in, const float* W, const float* b, int n_out, int pieces, float* Y,
            std::vector<float>& scratch);

// In place, per row: (x − mean) / sqrt(var + 1e-8) · G + b, thinc's layer normalisation.
void layer_norm(float* X, int n, int width, const float* G, const float* b);

// The window of `window` rows on each side, concatenated: out (n × (2·window+1)·width); rows beyond the ends
// of X are zeros.
void seq2col(const float* X, int n, int width, int window, float* out);

} // namespace nlp::kernels
