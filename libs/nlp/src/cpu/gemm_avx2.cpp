// The AVX2 kernels of the product family: the packed products, GELU and softmax. Built for AVX2 and FMA on
// x86, with the AVX-512 register tiles built for that set alone; gemm.cpp calls in here only after the
// processor has been checked.

#include "gemm_isa.h"

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace nlp::cpu {

// Cache-blocked products on packed operands. Every element of C is one chain of fused multiply-adds over
// p = 0 … k-1 in order (continued through C between blocks of depth), with the bias added once at the end,
// so its value depends only on its own row of A and column of B: never on the blocking, the width of the
// vectors, the shape of the call or how a caller splits the work between threads.
//
// For each block of depth, A is packed once in panels of the register tile's height; B is then packed one
// panel of the tile's width at a time and used by every row of A while it sits in the first-level cache.
// The register tiles are written once per instruction set (AVX2 here, AVX-512 below); the packing and the
// loops over blocks are shared and call the tiles through a table.
namespace {

// c (rows × vectors at c, row stride ldc) = (load ? c : 0) + a · b over kc depths, plus bias when given; a
// is a packed panel of A (a[p * height + r]), b one of B (b[p * width + j]). The last vector of each row
// touches only its first `last` lanes.
using TileFn = void (*)(int kc, const float* a, const float* b, float* c, std::ptrdiff_t ldc, bool load,
                        const float* bias, int last);

constexpr int kMaxRows = 8;
constexpr int kMaxVectors = 3;

struct Kernel {
    int rows;    // height of the register tile
    int lanes;   // floats per vector
    int vectors; // vectors per row of a full tile
    int depth;   // depth of a packed block of A and of each panel of B
    std::array<std::array<TileFn, kMaxRows + 1>, kMaxVectors + 1> tiles; // [vectors][rows]
};

struct Packs {
    std::vector<float> a;
    std::vector<float> b;
};
Packs& packs() {
    thread_local Packs p;
    return p;
}

// out[q * ldo + r] = in[r * ldi + q] for an 8 × 8 block.
void transpose8(const float* in, std::ptrdiff_t ldi, float* out, std::ptrdiff_t ldo) {
    __m256 r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_ps(in + i * ldi);
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    _mm256_storeu_ps(out + 0 * ldo, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_storeu_ps(out + 1 * ldo, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_storeu_ps(out + 2 * ldo, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_storeu_ps(out + 3 * ldo, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_storeu_ps(out + 4 * ldo, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_storeu_ps(out + 5 * ldo, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_storeu_ps(out + 6 * ldo, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_storeu_ps(out + 7 * ldo, _mm256_permute2f128_ps(u3, u7, 0x31));
}

// Rows [0, m) of A over depths [p0, p0 + kc) in panels of `height` rows, out[panel][p * height + r]; rows
// past m are zeros.
void pack_a(const float* A, std::ptrdiff_t lda, int m, int p0, int kc, int height, float* out) {
    for (int i = 0; i < m; i += height, out += static_cast<std::ptrdiff_t>(kc) * height) {
        const int mr = std::min(height, m - i);
        const float* base = A + i * lda + p0;
        int p = 0;
        if (height == 8 && mr == 8)
            for (; p + 8 <= kc; p += 8)
                transpose8(base + p, lda, out + p * 8, 8);
        for (; p < kc; ++p)
            for (int r = 0; r < height; ++r)
                out[p * height + r] = r < mr ? base[r * lda + p] : 0.0f;
    }
}

// Columns [j0, j0 + nr) of the right factor over depths [p0, p0 + kc) as out[p * width + j] (width a
// multiple of 8), columns past nr as zeros. Element (column j, depth p) is at B[j * sj + p * sp].
void pack_b(const float* B, std::ptrdiff_t sj, std::ptrdiff_t sp, int j0, int nr, int p0, int kc, int width,
            float* out) {
    const float* base = B + j0 * sj + p0 * sp;
    if (sp == 1) { // rows of B run along the depth: transpose 8 × 8 blocks
        int j = 0;
        for (; j + 8 <= nr; j += 8) {
            int p = 0;
            for (; p + 8 <= kc; p += 8)
                transpose8(base + j * sj + p, sj, out + p * width + j, width);
            for (; p < kc; ++p)
                for (int q = j; q < j + 8; ++q)
                    out[p * width + q] = base[q * sj + p];
        }
        for (int p = 0; p < kc; ++p)
            for (int q = j; q < width; ++q)
                out[p * width + q] = q < nr ? base[q * sj + p] : 0.0f;
    } else if (sj == 1) { // rows of B run along the columns: copy them
        for (int p = 0; p < kc; ++p) {
            const float* in = base + p * sp;
            float* o = out + p * width;
            int q = 0;
            for (; q + 8 <= nr; q += 8)
                _mm256_storeu_ps(o + q, _mm256_loadu_ps(in + q));
            for (; q < width; ++q)
                o[q] = q < nr ? in[q] : 0.0f;
        }
    } else {
        for (int p = 0; p < kc; ++p)
            for (int q = 0; q < width; ++q)
                out[p * width + q] = q < nr ? base[q * sj + p * sp] : 0.0f;
    }
}

void packed_product(const Kernel& K, const float* A, int lda, const float* B, std::ptrdiff_t sj,
                    std::ptrdiff_t sp, float* C, int ldc, int m, int n, int k, bool accumulate,
                    const float* bias) {
    if (k == 0) {
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                float& c = C[static_cast<std::ptrdiff_t>(i) * ldc + j];
                c = (accumulate ? c : 0.0f) + (bias ? bias[j] : 0.0f);
            }
        return;
    }
    Packs& p = packs();
    const int full = K.lanes * K.vectors;
    const int depth = std::min(k, K.depth);
    p.a.resize(static_cast<std::size_t>((m + K.rows - 1) / K.rows * K.rows) *
               static_cast<std::size_t>(depth));
    p.b.resize(static_cast<std::size_t>(full) * static_cast<std::size_t>(depth));
    for (int p0 = 0; p0 < k; p0 += K.depth) {
        const int kc = std::min(K.depth, k - p0);
        const bool load = accumulate || p0 > 0;
        const bool last = p0 + kc == k;
        pack_a(A, lda, m, p0, kc, K.rows, p.a.data());
        for (int j0 = 0; j0 < n; j0 += full) {
            const int nr = std::min(full, n - j0);
            const int vectors = (nr + K.lanes - 1) / K.lanes;
            pack_b(B, sj, sp, j0, nr, p0, kc, vectors * K.lanes, p.b.data());
            const float* bias_here = last && bias ? bias + j0 : nullptr;
            const int last_lanes = nr - (vectors - 1) * K.lanes;
            const auto& row = K.tiles[static_cast<std::size_t>(vectors)];
            for (int i0 = 0; i0 < m; i0 += K.rows)
                row[static_cast<std::size_t>(std::min(K.rows, m - i0))](
                    kc, p.a.data() + static_cast<std::ptrdiff_t>(i0) * kc, p.b.data(),
                    C + static_cast<std::ptrdiff_t>(i0) * ldc + j0, ldc, load, bias_here, last_lanes);
        }
    }
}

// The register tiles for AVX2: 6 rows × 2 vectors of 8 (12 accumulators of the 16 registers). A partial
// last vector goes through a full tile on the side, lane for lane the same, so that the tile itself holds
// no mask in a register.
template <int R, int V>
__attribute__((noinline)) void full_tile256(int kc, const float* a, const float* b, float* c,
                                            std::ptrdiff_t ldc, bool load, const float* bias) {
    static_assert(R >= 1 && R <= 6 && V >= 1 && V <= 2);
    __m256 s[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            s[r][v] = load ? _mm256_loadu_ps(c + r * ldc + 8 * v) : _mm256_setzero_ps();
    for (int p = 0; p < kc; ++p, a += 6, b += 8 * V) {
        __m256 bv[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            bv[v] = _mm256_loadu_ps(b + 8 * v);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m256 x = _mm256_broadcast_ss(a + r);
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                s[r][v] = _mm256_fmadd_ps(x, bv[v], s[r][v]);
        }
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
        const __m256 add = bias ? _mm256_loadu_ps(bias + 8 * v) : _mm256_setzero_ps();
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            _mm256_storeu_ps(c + r * ldc + 8 * v, bias ? _mm256_add_ps(s[r][v], add) : s[r][v]);
    }
}

template <int R, int V>
void tile256(int kc, const float* a, const float* b, float* c, std::ptrdiff_t ldc, bool load,
             const float* bias, int last) {
    if (last == 8) {
        full_tile256<R, V>(kc, a, b, c, ldc, load, bias);
        return;
    }
    constexpr int kWidth = 8 * V;
    const int cols = kWidth - 8 + last;
    alignas(32) float edge[R * kWidth] = {};
    alignas(32) float edge_bias[kWidth] = {};
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
        for (int j = 0; j < cols && load; ++j)
            edge[r * kWidth + j] = c[r * ldc + j];
    if (bias)
        std::copy(bias, bias + cols, edge_bias);
    full_tile256<R, V>(kc, a, b, edge, kWidth, load, bias ? edge_bias : nullptr);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
        std::copy(edge + r * kWidth, edge + r * kWidth + cols, c + r * ldc);
}

template <int V> constexpr std::array<TileFn, kMaxRows + 1> tiles256() {
    return {nullptr,       tile256<1, V>, tile256<2, V>, tile256<3, V>, tile256<4, V>,
            tile256<5, V>, tile256<6, V>, nullptr,       nullptr};
}
constexpr Kernel kAvx2{6, 8, 2, 256, {{{}, tiles256<1>(), tiles256<2>(), {}}}};

} // namespace

// The register tiles for AVX-512: 8 rows × 3 vectors of 16 (24 accumulators of the 32 registers). Only
// these functions are built for AVX-512 (the target attribute, which GCC and Clang both take), and they are
// reached only through the table below.
namespace {
template <int R, int V>
__attribute__((target("avx512f"))) void tile512(int kc, const float* a, const float* b, float* c,
                                                std::ptrdiff_t ldc, bool load, const float* bias, int last) {
    static_assert(R >= 1 && R <= 8 && V >= 1 && V <= 3);
    const auto tail = static_cast<__mmask16>(0xFFFFu >> (16 - last));
    const auto all = static_cast<__mmask16>(0xFFFF);
    __m512 s[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            s[r][v] = load ? _mm512_maskz_loadu_ps(v + 1 == V ? tail : all, c + r * ldc + 16 * v)
                           : _mm512_setzero_ps();
    for (int p = 0; p < kc; ++p, a += 8, b += 16 * V) {
        __m512 bv[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            bv[v] = _mm512_loadu_ps(b + 16 * v);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m512 x = _mm512_set1_ps(a[r]);
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                s[r][v] = _mm512_fmadd_ps(x, bv[v], s[r][v]);
        }
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
        const __mmask16 lanes = v + 1 == V ? tail : all;
        const __m512 add = bias ? _mm512_maskz_loadu_ps(lanes, bias + 16 * v) : _mm512_setzero_ps();
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            _mm512_mask_storeu_ps(c + r * ldc + 16 * v, lanes, bias ? _mm512_add_ps(s[r][v], add) : s[r][v]);
    }
}

template <int V> constexpr std::array<TileFn, kMaxRows + 1> tiles512() {
    return {nullptr,       tile512<1, V>, tile512<2, V>, tile512<3, V>, tile512<4, V>,
            tile512<5, V>, tile512<6, V>, tile512<7, V>, tile512<8, V>};
}
constexpr Kernel kAvx512{8, 16, 3, 256, {{{}, tiles512<1>(), tiles512<2>(), tiles512<3>()}}};
} // namespace

namespace avx2 {

void gemm_nt(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
             bool accumulate, const float* bias) {
    packed_product(kAvx2, A, lda, B, ldb, 1, C, ldc, m, n, k, accumulate, bias);
}

void gemm_nn(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k) {
    packed_product(kAvx2, A, lda, B, 1, ldb, C, ldc, m, n, k, false, nullptr);
}

} // namespace avx2

namespace avx512 {

void gemm_nt(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
             bool accumulate, const float* bias) {
    packed_product(kAvx512, A, lda, B, ldb, 1, C, ldc, m, n, k, accumulate, bias);
}

void gemm_nn(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k) {
    packed_product(kAvx512, A, lda, B, 1, ldb, C, ldc, m, n, k, false, nullptr);
}

} // namespace avx512

// Eigen's packet types carry vector attributes that template arguments drop; that is harmless here.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace {
using Packet = Eigen::internal::packet_traits<float>::type;
constexpr int kLanes = static_cast<int>(sizeof(Packet) / sizeof(float));

// Applies the packet function f to every element. The tail goes through f as a padded packet too, so an
// element's result never depends on where it lies in memory or in the row.
template <typename F> void map_packets(float* x, int n, F f) {
    using namespace Eigen::internal;
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        pstoreu(x + i, f(ploadu<Packet>(x + i)));
    if (i < n) {
        alignas(64) float tail[kLanes] = {};
        std::copy(x + i, x + n, tail);
        pstore(tail, f(pload<Packet>(tail)));
        std::copy(tail, tail + (n - i), x + i);
    }
}
} // namespace

namespace avx2 {

void gelu(float* x, int n) {
    using namespace Eigen::internal;
    const Packet half = pset1<Packet>(0.5f);
    const Packet one = pset1<Packet>(1.0f);
    const Packet rsqrt2 = pset1<Packet>(static_cast<float>(M_SQRT1_2));
    map_packets(x, n, [&](const Packet& v) { return pmul(pmul(v, half), padd(one, perf(pmul(v, rsqrt2)))); });
}

void softmax_rows(float* s, int rows, int cols, float scale) {
    using namespace Eigen::internal;
    const float inv_scale = 1.0f / scale;
    const Packet inv = pset1<Packet>(inv_scale);
    for (int r = 0; r < rows; ++r) {
        float* row = s + static_cast<std::ptrdiff_t>(r) * cols;
        // Scaling by a positive factor keeps the order, so the largest raw score gives the shift.
        float mx = row[0];
        for (int j = 1; j < cols; ++j)
            mx = std::max(mx, row[j]);
        const Packet shift = pset1<Packet>(mx * inv_scale);
        // The sum in a fixed order whatever the row's alignment: lane-wise over whole packets from the
        // row's start, the lanes in order, then the tail.
        Packet lanes = pset1<Packet>(0.0f);
        int j = 0;
        for (; j + kLanes <= cols; j += kLanes) {
            const Packet e = pexp(psub(pmul(ploadu<Packet>(row + j), inv), shift));
            pstoreu(row + j, e);
            lanes = padd(lanes, e);
        }
        alignas(64) float part[kLanes];
        pstore(part, lanes);
        float sum = 0.0f;
        for (float v : part)
            sum += v;
        if (j < cols) {
            alignas(64) float tail[kLanes] = {};
            std::copy(row + j, row + cols, tail);
            pstore(tail, pexp(psub(pmul(pload<Packet>(tail), inv), shift)));
            for (int t = 0; t < cols - j; ++t)
                sum += tail[t];
            std::copy(tail, tail + (cols - j), row + j);
        }
        const Packet norm = pset1<Packet>(1.0f / sum);
        map_packets(row, cols, [&](const Packet& v) { return pmul(v, norm); });
    }
}

} // namespace avx2

} // namespace nlp::cpu
