// The encoder's matrix products with Eigen. Built for AVX2 and FMA on x86, like the pipeline runtime's
// kernels_eigen.cpp, and called only after the processor has been checked.

#include "kernels.h"

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>

#include <algorithm>
#include <cmath>

namespace nlp::bert::kernels {

namespace {
using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Strided = Eigen::OuterStride<>;
using ConstView = Eigen::Map<const RowMatrix, Eigen::Unaligned, Strided>;
using View = Eigen::Map<RowMatrix, Eigen::Unaligned, Strided>;
} // namespace

void gemm_nt_avx(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k,
                 bool accumulate) {
    View c(C, m, n, Strided(ldc));
    const ConstView a(A, m, k, Strided(lda));
    const ConstView b(B, n, k, Strided(ldb));
    if (accumulate)
        c.noalias() += a * b.transpose();
    else
        c.noalias() = a * b.transpose();
}

void gemm_nn_avx(const float* A, int lda, const float* B, int ldb, float* C, int ldc, int m, int n, int k) {
    View c(C, m, n, Strided(ldc));
    c.noalias() = ConstView(A, m, k, Strided(lda)) * ConstView(B, k, n, Strided(ldb));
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
    const Packet inv = pset1<Packet>(scale);
    for (int r = 0; r < rows; ++r) {
        float* row = s + static_cast<std::ptrdiff_t>(r) * cols;
        map_packets(row, cols, [&](const Packet& v) { return pdiv(v, inv); });
        float mx = row[0];
        for (int j = 1; j < cols; ++j)
            mx = std::max(mx, row[j]);
        const Packet m = pset1<Packet>(mx);
        map_packets(row, cols, [&](const Packet& v) { return pexp(psub(v, m)); });
        // The sum in a fixed order, whatever the row's alignment.
        float sum = 0.0f;
        for (int j = 0; j < cols; ++j)
            sum += row[j];
        const Packet total = pset1<Packet>(sum);
        map_packets(row, cols, [&](const Packet& v) { return pdiv(v, total); });
    }
}

} // namespace nlp::bert::kernels
