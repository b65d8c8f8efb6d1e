#include "kernels.h"

#include "cpu/gemm.h"

#include <cmath>
#include <cstring>

namespace nlp::kernels {

namespace {

inline std::uint64_t rotl64(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

inline std::uint64_t fmix64(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}
} // namespace

void hash_id(std::uint64_t id, std::uint32_t seed, std::uint32_t out[4]) {
    // MurmurHash3 (x64, 128-bit) of the id's eight bytes: a single tail block, then finalisation.
    constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
    constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;
    std::uint64_t h1 = seed;
    std::uint64_t h2 = seed;
    std::uint64_t k1 = id * c1;
    k1 = rotl64(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 ^= 8;
    h2 ^= 8;
    h1 += h2;
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;
    out[0] = static_cast<std::uint32_t>(h1);
    out[1] = static_cast<std::uint32_t>(h1 >> 32);
    out[2] = static_cast<std::uint32_t>(h2);
    out[3] = static_cast<std::uint32_t>(h2 >> 32);
}

void hash_embed(const float* table, std::int64_t n_rows, int width, std::uint64_t id, std::uint32_t seed,
                float* out) {
    std::uint32_t keys[4];
    hash_id(id, seed, keys);
    for (std::uint32_t key : keys) {
        const float* row =
            table + static_cast<std::int64_t>(key % static_cast<std::uint64_t>(n_rows)) * width;
        for (int i = 0; i < width; ++i)
            out[i] += row[i];
    }
}

void linear(const float* X, int n, int n_in, const float* W, const float* b, int n_out, float* Y) {
    cpu::gemm_nt_block(X, n, n_in, W, n_out, Y);
    for (int r = 0; r < n; ++r) {
        float* y = Y + static_cast<std::int64_t>(r) * n_out;
        for (int o = 0; o < n_out; ++o)
            y[o] += b[o];
    }
}

void maxout(const float* X, int n, int n_in, const float* W, const float* b, int n_out, int pieces, float* Y,
            std::vector<float>& scratch) {
    const int wide = n_out * pieces;
    scratch.resize(static_cast<std::size_t>(n) * wide);
    linear(X, n, n_in, W, b, wide, scratch.data());
    for (int r = 0; r < n; ++r) {
        const float* z = scratch.data() + static_cast<std::int64_t>(r) * wide;
        float* y = Y + static_cast<std::int64_t>(r) * n_out;
        for (int o = 0; o < n_out; ++o) {
            const float* p = z + o * pieces;
            float best = p[0];
            for (int k = 1; k < pieces; ++k)
                best = p[k] > best ? p[k] : best;
            y[o] = best;
        }
    }
}

void layer_norm(float* X, int n, int width, const float* G, const float* b) {
    for (int r = 0; r < n; ++r) {
        float* x = X + static_cast<std::int64_t>(r) * width;
        double sum = 0.0;
        for (int i = 0; i < width; ++i)
            sum += x[i];
        const float mu = static_cast<float>(sum / width);
        double sq = 0.0;
        for (int i = 0; i < width; ++i) {
            const double d = static_cast<double>(x[i] - mu);
            sq += d * d;
        }
        const float var = static_cast<float>(sq / width) + 1e-08f;
        const float scale = std::pow(var, -0.5f);
        for (int i = 0; i < width; ++i)
            x[i] = (x[i] - mu) * scale * G[i] + b[i];
    }
}

void seq2col(const float* X, int n, int width, int window, float* out) {
    const int span = 2 * window + 1;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(float);
    for (int r = 0; r < n; ++r) {
        float* o = out + static_cast<std::int64_t>(r) * span * width;
        for (int k = 0; k < span; ++k) {
            const int src = r - window + k;
            if (src < 0 || src >= n)
                std::memset(o + k * width, 0, row_bytes);
            else
                std::memcpy(o + k * width, X + static_cast<std::int64_t>(src) * width, row_bytes);
        }
    }
}

} // namespace nlp::kernels
