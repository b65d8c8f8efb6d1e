// The encoder's matrix products, GELU and softmax. Built for AVX2 and FMA on x86, like the pipeline runtime's
// kernels_eigen.cpp, and called only after the processor has been checked.

#include "kernels.h"

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace nlp::bert::kernels {

// A cache-blocked product on packed panels. Every element of C is one chain of fused multiply-adds over
// p = 0 … k-1 in order (continued through C between blocks of k), with the bias added once at the end, so
// its value depends only on its own row of A and column of B: never on the blocking, the shape of the
// call or how a caller splits the work between threads.
namespace {
constexpr int kMr = 6;    // rows of the register tile
constexpr int kNr = 16;   // columns of the register tile (two vectors)
constexpr int kKc = 256;  // depth of a packed block: a kKc × kNr panel of B stays in L1
constexpr int kMc = 120;  // rows of A per block, kept in L2 while B's panels pass
constexpr int kNc = 1536; // columns of packed B per block

// The packed block of B, one per thread.
std::vector<float>& packed_b() {
    thread_local std::vector<float> b;
    return b;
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

// B's columns [j0, j0 + nc) of C and depths [p0, p0 + kc) as panels of kNr columns: panel[p * kNr + j].
// Element (column j, depth p) of the product's right factor is at B[j * sj + p * sp].
void pack_b(const float* B, std::ptrdiff_t sj, std::ptrdiff_t sp, int j0, int nc, int p0, int kc,
            float* out) {
    for (int jr = 0; jr < nc; jr += kNr) {
        const int nr = std::min(kNr, nc - jr);
        const float* base = B + (j0 + jr) * sj + p0 * sp;
        if (sj == 1 && nr == kNr) {
            for (int p = 0; p < kc; ++p, out += kNr)
                _mm256_storeu_ps(out, _mm256_loadu_ps(base + p * sp)),
                    _mm256_storeu_ps(out + 8, _mm256_loadu_ps(base + p * sp + 8));
        } else if (sj == 1) {
            for (int p = 0; p < kc; ++p, out += kNr)
                for (int j = 0; j < kNr; ++j)
                    out[j] = j < nr ? base[p * sp + j] : 0.0f;
        } else if (sp == 1 && nr == kNr) {
            int p = 0;
            for (; p + 8 <= kc; p += 8)
                for (int half = 0; half < 2; ++half)
                    transpose8(base + half * 8 * sj + p, sj, out + p * kNr + half * 8, kNr);
            for (; p < kc; ++p)
                for (int j = 0; j < kNr; ++j)
                    out[p * kNr + j] = base[j * sj + p];
            out += static_cast<std::ptrdiff_t>(kc) * kNr;
        } else {
            for (int p = 0; p < kc; ++p, out += kNr)
                for (int j = 0; j < kNr; ++j)
                    out[j] = j < nr ? base[j * sj + p * sp] : 0.0f;
        }
    }
}

// C tile (R × kNr at c, row stride ldc) = (load ? C : 0) + a · b over kc depths, plus bias if given; R is
// kMr but for the last rows of a product. A is read in place (rows of stride lda), B from its packed
// panel. The accumulators are named so that they stay in registers.
template <int R>
void tile(int kc, const float* a, std::ptrdiff_t lda, const float* b, float* c, std::ptrdiff_t ldc, bool load,
          const float* bias) {
    static_assert(R >= 1 && R <= kMr);
    const float* a0 = a;
    const float* a1 = a + std::min(1, R - 1) * lda;
    const float* a2 = a + std::min(2, R - 1) * lda;
    const float* a3 = a + std::min(3, R - 1) * lda;
    const float* a4 = a + std::min(4, R - 1) * lda;
    const float* a5 = a + std::min(5, R - 1) * lda;
    float* c0 = c;
    float* c1 = c + std::min(1, R - 1) * ldc;
    float* c2 = c + std::min(2, R - 1) * ldc;
    float* c3 = c + std::min(3, R - 1) * ldc;
    float* c4 = c + std::min(4, R - 1) * ldc;
    float* c5 = c + std::min(5, R - 1) * ldc;
    __m256 s00 = _mm256_setzero_ps(), s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00, s30 = s00,
           s31 = s00, s40 = s00, s41 = s00, s50 = s00, s51 = s00;
    if (load) {
        s00 = _mm256_loadu_ps(c0), s01 = _mm256_loadu_ps(c0 + 8);
        if constexpr (R > 1)
            s10 = _mm256_loadu_ps(c1), s11 = _mm256_loadu_ps(c1 + 8);
        if constexpr (R > 2)
            s20 = _mm256_loadu_ps(c2), s21 = _mm256_loadu_ps(c2 + 8);
        if constexpr (R > 3)
            s30 = _mm256_loadu_ps(c3), s31 = _mm256_loadu_ps(c3 + 8);
        if constexpr (R > 4)
            s40 = _mm256_loadu_ps(c4), s41 = _mm256_loadu_ps(c4 + 8);
        if constexpr (R > 5)
            s50 = _mm256_loadu_ps(c5), s51 = _mm256_loadu_ps(c5 + 8);
    }
    for (int p = 0; p < kc; ++p, b += kNr) {
        const __m256 b0 = _mm256_loadu_ps(b);
        const __m256 b1 = _mm256_loadu_ps(b + 8);
        __m256 x = _mm256_broadcast_ss(a0 + p);
        s00 = _mm256_fmadd_ps(x, b0, s00), s01 = _mm256_fmadd_ps(x, b1, s01);
        if constexpr (R > 1) {
            x = _mm256_broadcast_ss(a1 + p);
            s10 = _mm256_fmadd_ps(x, b0, s10), s11 = _mm256_fmadd_ps(x, b1, s11);
        }
        if constexpr (R > 2) {
            x = _mm256_broadcast_ss(a2 + p);
            s20 = _mm256_fmadd_ps(x, b0, s20), s21 = _mm256_fmadd_ps(x, b1, s21);
        }
        if constexpr (R > 3) {
            x = _mm256_broadcast_ss(a3 + p);
            s30 = _mm256_fmadd_ps(x, b0, s30), s31 = _mm256_fmadd_ps(x, b1, s31);
        }
        if constexpr (R > 4) {
            x = _mm256_broadcast_ss(a4 + p);
            s40 = _mm256_fmadd_ps(x, b0, s40), s41 = _mm256_fmadd_ps(x, b1, s41);
        }
        if constexpr (R > 5) {
            x = _mm256_broadcast_ss(a5 + p);
            s50 = _mm256_fmadd_ps(x, b0, s50), s51 = _mm256_fmadd_ps(x, b1, s51);
        }
    }
    if (bias) {
        const __m256 b0 = _mm256_loadu_ps(bias);
        const __m256 b1 = _mm256_loadu_ps(bias + 8);
        s00 = _mm256_add_ps(s00, b0), s01 = _mm256_add_ps(s01, b1);
        s10 = _mm256_add_ps(s10, b0), s11 = _mm256_add_ps(s11, b1);
        s20 = _mm256_add_ps(s20, b0), s21 = _mm256_add_ps(s21, b1);
        s30 = _mm256_add_ps(s30, b0), s31 = _mm256_add_ps(s31, b1);
        s40 = _mm256_add_ps(s40, b0), s41 = _mm256_add_ps(s41, b1);
        s50 = _mm256_add_ps(s50, b0), s51 = _mm256_add_ps(s51, b1);
    }
    _mm256_storeu_ps(c0, s00), _mm256_storeu_ps(c0 + 8, s01);
    if constexpr (R > 1)
        _mm256_storeu_ps(c1, s10), _mm256_storeu_ps(c1 + 8, s11);
    if constexpr (R > 2)
        _mm256_storeu_ps(c2, s20), _mm256_storeu_ps(c2 + 8, s21);
    if constexpr (R > 3)
        _mm256_storeu_ps(c3, s30), _mm256_storeu_ps(c3 + 8, s31);
    if constexpr (R > 4)
        _mm256_storeu_ps(c4, s40), _mm256_storeu_ps(c4 + 8, s41);
    if constexpr (R > 5)
        _mm256_storeu_ps(c5, s50), _mm256_storeu_ps(c5 + 8, s51);
}

using Tile = void (*)(int, const float*, std::ptrdiff_t, const float*, float*, std::ptrdiff_t, bool,
                      const float*);
constexpr Tile kTiles[kMr + 1] = {nullptr, tile<1>, tile<2>, tile<3>, tile<4>, tile<5>, tile<6>};

void packed_product(const float* A, int lda, const float* B, std::ptrdiff_t sj, std::ptrdiff_t sp, float* C,
                    int ldc, int m, int n, int k, bool accumulate, const float* bias) {
    std::vector<float>& packed = packed_b();
    packed.resize(static_cast<std::size_t>(std::min(kNc, (n + kNr - 1) / kNr * kNr)) * kKc);
    alignas(32) float edge[kMr * kNr];
    alignas(32) float edge_bias[kNr];
    if (k == 0) {
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                float& c = C[static_cast<std::ptrdiff_t>(i) * ldc + j];
                c = (accumulate ? c : 0.0f) + (bias ? bias[j] : 0.0f);
            }
        return;
    }
    for (int j0 = 0; j0 < n; j0 += kNc) {
        const int nc = std::min(kNc, n - j0);
        for (int p0 = 0; p0 < k; p0 += kKc) {
            const int kc = std::min(kKc, k - p0);
            const bool load = accumulate || p0 > 0;
            const bool last = p0 + kc == k;
            pack_b(B, sj, sp, j0, nc, p0, kc, packed.data());
            for (int i0 = 0; i0 < m; i0 += kMc) {
                const int mc = std::min(kMc, m - i0);
                for (int jr = 0; jr < nc; jr += kNr) {
                    const int nr = std::min(kNr, nc - jr);
                    const float* bp = packed.data() + static_cast<std::ptrdiff_t>(jr) * kc;
                    const float* bias_here = last && bias ? bias + j0 + jr : nullptr;
                    if (bias_here && nr < kNr) {
                        std::fill(edge_bias, edge_bias + kNr, 0.0f);
                        std::copy(bias_here, bias_here + nr, edge_bias);
                        bias_here = edge_bias;
                    }
                    for (int ir = 0; ir < mc; ir += kMr) {
                        const int mr = std::min(kMr, mc - ir);
                        const float* ap = A + static_cast<std::ptrdiff_t>(i0 + ir) * lda + p0;
                        float* c = C + static_cast<std::ptrdiff_t>(i0 + ir) * ldc + j0 + jr;
                        if (nr == kNr) {
                            kTiles[mr](kc, ap, lda, bp, c, ldc, load, bias_here);
                            continue;
                        }
                        // Fewer columns than a tile go through a full one on the side, lane for lane the
                        // same.
                        std::fill(edge, edge + kMr * kNr, 0.0f);
                        for (int r = 0; r < mr; ++r)
                            for (int j = 0; j < nr; ++j)
                                edge[r * kNr + j] = load ? c[static_cast<std::ptrdiff_t>(r) * ldc + j] : 0.0f;
                        kTiles[mr](kc, ap, lda, bp, edge, kNr, true, bias_here);
                        for (int r = 0; r < mr; ++r)
                            for (int j = 0; j < nr; ++j)
                                c[static_cast<std::ptrdiff_t>(r) * ldc + j] = edge[r * kNr + j];
                    }
                }
            }
        }
    }
}
} // namespace

void gemm_nt_packed(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
                    bool accumulate, const float* bias) {
    packed_product(A, lda, B, ldb, 1, C, ldc, m, n, k, accumulate, bias);
}

void gemm_nn_packed(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n,
                    int k) {
    packed_product(A, lda, B, 1, ldb, C, ldc, m, n, k, false, nullptr);
}

// The same products for processors with AVX-512: a wider register tile (8 rows × 48 columns, three
// 16-lane vectors per row) over both operands packed, A once per block of depth and B one panel at a time,
// so that a panel is used by every row while it is in the first-level cache. The per-element chain of
// fused multiply-adds is the same as above, so both paths give the same bits.
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace {
constexpr int kMr512 = 8; // rows of the register tile
constexpr int kNv512 = 3; // 16-lane vectors of the register tile's rows
constexpr int kNr512 = 16 * kNv512;
constexpr int kKc512 = 256; // depth of a packed block

struct Packs512 {
    std::vector<float> a; // the block of A, in panels of kMr512 rows: a[panel][p * kMr512 + r]
    std::vector<float> b; // one panel of B: b[p * width + j], width 16 × its vectors
};
Packs512& packs512() {
    thread_local Packs512 p;
    return p;
}

// Rows [0, m) of A over depths [p0, p0 + kc), rows past m as zeros.
void pack_a512(const float* A, std::ptrdiff_t lda, int m, int p0, int kc, float* out) {
    for (int i = 0; i < m; i += kMr512, out += static_cast<std::ptrdiff_t>(kc) * kMr512) {
        const int mr = std::min(kMr512, m - i);
        const float* base = A + i * lda + p0;
        int p = 0;
        if (mr == kMr512)
            for (; p + 8 <= kc; p += 8)
                transpose8(base + p, lda, out + p * kMr512, kMr512);
        for (; p < kc; ++p)
            for (int r = 0; r < kMr512; ++r)
                out[p * kMr512 + r] = r < mr ? base[r * lda + p] : 0.0f;
    }
}

// Columns [j0, j0 + nr) of the right factor over depths [p0, p0 + kc) as b[p * width + j], columns past nr
// as zeros. Element (column j, depth p) is at B[j * sj + p * sp].
void pack_b512(const float* B, std::ptrdiff_t sj, std::ptrdiff_t sp, int j0, int nr, int p0, int kc,
               int width, float* out) {
    const float* base = B + j0 * sj + p0 * sp;
    if (sp == 1) {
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
    } else if (sj == 1) {
        const __mmask16 tail = static_cast<__mmask16>((1u << (nr % 16)) - 1u);
        for (int p = 0; p < kc; ++p)
            for (int q = 0; q < width; q += 16)
                _mm512_storeu_ps(out + p * width + q,
                                 q + 16 <= nr ? _mm512_loadu_ps(base + p * sp + q)
                                              : _mm512_maskz_loadu_ps(q < nr ? tail : 0, base + p * sp + q));
    } else {
        for (int p = 0; p < kc; ++p)
            for (int q = 0; q < width; ++q)
                out[p * width + q] = q < nr ? base[q * sj + p * sp] : 0.0f;
    }
}

// C tile (R rows × V vectors at c) = (load ? C : 0) + a · b over kc depths, plus bias if given. The last
// vector of a row reads and writes only the lanes of `last`.
template <int R, int V>
void tile512(int kc, const float* a, const float* b, float* c, std::ptrdiff_t ldc, bool load,
             const float* bias, __mmask16 last) {
    __m512 s[R][V];
    for (int r = 0; r < R; ++r)
        for (int v = 0; v < V; ++v) {
            const __mmask16 lanes = v + 1 == V ? last : static_cast<__mmask16>(0xFFFF);
            s[r][v] = load ? _mm512_maskz_loadu_ps(lanes, c + r * ldc + 16 * v) : _mm512_setzero_ps();
        }
    for (int p = 0; p < kc; ++p, a += kMr512, b += 16 * V) {
        __m512 bv[V];
        for (int v = 0; v < V; ++v)
            bv[v] = _mm512_loadu_ps(b + 16 * v);
        for (int r = 0; r < R; ++r) {
            const __m512 x = _mm512_set1_ps(a[r]);
            for (int v = 0; v < V; ++v)
                s[r][v] = _mm512_fmadd_ps(x, bv[v], s[r][v]);
        }
    }
    for (int v = 0; v < V; ++v) {
        const __mmask16 lanes = v + 1 == V ? last : static_cast<__mmask16>(0xFFFF);
        const __m512 add = bias ? _mm512_maskz_loadu_ps(lanes, bias + 16 * v) : _mm512_setzero_ps();
        for (int r = 0; r < R; ++r)
            _mm512_mask_storeu_ps(c + r * ldc + 16 * v, lanes, bias ? _mm512_add_ps(s[r][v], add) : s[r][v]);
    }
}

using Tile512 = void (*)(int, const float*, const float*, float*, std::ptrdiff_t, bool, const float*,
                         __mmask16);
template <int V> constexpr std::array<Tile512, kMr512 + 1> tiles512_of() {
    return {nullptr,       tile512<1, V>, tile512<2, V>, tile512<3, V>, tile512<4, V>,
            tile512<5, V>, tile512<6, V>, tile512<7, V>, tile512<8, V>};
}
constexpr std::array<std::array<Tile512, kMr512 + 1>, kNv512 + 1> kTiles512 = {
    {{}, tiles512_of<1>(), tiles512_of<2>(), tiles512_of<3>()}};

void packed_product512(const float* A, int lda, const float* B, std::ptrdiff_t sj, std::ptrdiff_t sp,
                       float* C, int ldc, int m, int n, int k, bool accumulate, const float* bias) {
    if (k == 0) {
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                float& c = C[static_cast<std::ptrdiff_t>(i) * ldc + j];
                c = (accumulate ? c : 0.0f) + (bias ? bias[j] : 0.0f);
            }
        return;
    }
    Packs512& packs = packs512();
    const int kc_max = std::min(k, kKc512);
    packs.a.resize(static_cast<std::size_t>((m + kMr512 - 1) / kMr512 * kMr512) * kc_max);
    packs.b.resize(static_cast<std::size_t>(kNr512) * kc_max);
    for (int p0 = 0; p0 < k; p0 += kKc512) {
        const int kc = std::min(kKc512, k - p0);
        const bool load = accumulate || p0 > 0;
        const bool last = p0 + kc == k;
        pack_a512(A, lda, m, p0, kc, packs.a.data());
        for (int j0 = 0; j0 < n; j0 += kNr512) {
            const int nr = std::min(kNr512, n - j0);
            const int vectors = (nr + 15) / 16;
            const auto lanes = static_cast<__mmask16>(0xFFFFu >> (16 * vectors - nr));
            pack_b512(B, sj, sp, j0, nr, p0, kc, 16 * vectors, packs.b.data());
            const float* bias_here = last && bias ? bias + j0 : nullptr;
            for (int i0 = 0; i0 < m; i0 += kMr512) {
                const int mr = std::min(kMr512, m - i0);
                kTiles512[static_cast<std::size_t>(vectors)][static_cast<std::size_t>(mr)](
                    kc, packs.a.data() + static_cast<std::ptrdiff_t>(i0) * kc, packs.b.data(),
                    C + static_cast<std::ptrdiff_t>(i0) * ldc + j0, ldc, load, bias_here, lanes);
            }
        }
    }
}
} // namespace
#pragma GCC pop_options

void gemm_nt_avx512(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
                    bool accumulate, const float* bias) {
    packed_product512(A, lda, B, ldb, 1, C, ldc, m, n, k, accumulate, bias);
}

void gemm_nn_avx512(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n,
                    int k) {
    packed_product512(A, lda, B, 1, ldb, C, ldc, m, n, k, false, nullptr);
}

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

void gelu_avx(float* x, int n) {
    using namespace Eigen::internal;
    const Packet half = pset1<Packet>(0.5f);
    const Packet one = pset1<Packet>(1.0f);
    const Packet rsqrt2 = pset1<Packet>(static_cast<float>(M_SQRT1_2));
    map_packets(x, n, [&](const Packet& v) { return pmul(pmul(v, half), padd(one, perf(pmul(v, rsqrt2)))); });
}

void softmax_rows_avx(float* s, int rows, int cols, float scale) {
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

} // namespace nlp::bert::kernels
