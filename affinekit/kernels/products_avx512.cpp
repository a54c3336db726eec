// The AVX-512 kernel: two rows of the product in one register of eight
// (AVX-512F only).
#include "interpolation.hpp"
#include "node_chains.hpp"
#include "products.hpp"

#if defined(__x86_64__)

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

// GCC 12 takes the deliberately undefined register that its AVX-512
// intrinsics start from (_mm512_undefined_pd) for an uninitialised value once
// they are inlined; the header's own lines are exempted from that warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace affinekit_kernels {

namespace {

#define KERNEL_TARGET __attribute__((target("avx512f")))

#include "../../common/kernels/rows_avx512.hpp"

// Element K of each 256-bit half, in all four of its lanes (an immediate,
// hence a template parameter).
template <int K>
KERNEL_TARGET inline __m512d everyLane(__m512d pair) {
    return _mm512_permutex_pd(pair, K * 0x55);
}

struct Avx512Product {
    KERNEL_TARGET static void multiply(const double* a, const double* b, double* p) {
        // b's row k in both halves, so that one register serves two rows of a.
        __m512d rowsOfB[4];
        for (int k = 0; k < 4; ++k) {
            rowsOfB[k] = _mm512_broadcast_f64x4(_mm256_loadu_pd(b + 4 * k));
        }
        __m512d rows[2];
        for (int i = 0; i < 2; ++i) {
            const __m512d pair = _mm512_loadu_pd(a + 8 * i);
            rows[i] = _mm512_add_pd(
                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(everyLane<0>(pair), rowsOfB[0]),
                                            _mm512_mul_pd(everyLane<1>(pair), rowsOfB[1])),
                              _mm512_mul_pd(everyLane<2>(pair), rowsOfB[2])),
                _mm512_mul_pd(everyLane<3>(pair), rowsOfB[3]));
        }
        _mm512_storeu_pd(p, rows[0]);
        _mm512_storeu_pd(p + 8, rows[1]);
    }
};

// Eight nodes side by side (node_body.hpp).
struct Avx512Nodes {
    static constexpr int kLanes = 8;
    using Reg = __m512d;
    using Mask = __mmask8;

    KERNEL_TARGET static Reg load(const double* values) { return _mm512_loadu_pd(values); }
    KERNEL_TARGET static void store(double* values, Reg v) { _mm512_storeu_pd(values, v); }
    KERNEL_TARGET static Reg broadcast(double value) { return _mm512_set1_pd(value); }
    KERNEL_TARGET static Reg add(Reg a, Reg b) { return _mm512_add_pd(a, b); }
    KERNEL_TARGET static Reg sub(Reg a, Reg b) { return _mm512_sub_pd(a, b); }
    KERNEL_TARGET static Reg mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
    KERNEL_TARGET static Reg div(Reg a, Reg b) { return _mm512_div_pd(a, b); }
    KERNEL_TARGET static Reg sqrt(Reg a) { return _mm512_sqrt_pd(a); }
    KERNEL_TARGET static Reg negate(Reg a) {
        return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MIN)));
    }
    KERNEL_TARGET static Mask equal(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    KERNEL_TARGET static Mask less(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static Mask both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
    static Mask either(Mask a, Mask b) { return static_cast<Mask>(a | b); }
    static Mask butNot(Mask a, Mask b) { return static_cast<Mask>(a & ~b); }
    static Mask none() { return 0; }
    static Mask all() { return 0xFF; }
    static unsigned bits(Mask m) { return m; }
    static Mask maskOf(unsigned bits) { return static_cast<Mask>(bits); }
    KERNEL_TARGET static Reg select(Mask m, Reg a, Reg b) { return _mm512_mask_blend_pd(m, b, a); }
    KERNEL_TARGET static Reg gather(const double* base, const Index* offsets) {
        return _mm512_i64gather_pd(_mm512_loadu_si512(offsets), base, 8);
    }
    // Eight consecutive rows of three or four values, columns in registers.
    static constexpr bool kLoadsRows = true;
    template <int Width, int Columns>
    KERNEL_TARGET static void loadRows(const double* rows, Reg* columns) {
        columnsOfRows<Width, Columns>(rows, columns);
    }
    // Eight entries of eight lanes at a time, an 8x8 transpose each: pairs
    // of entries interleaved, then pairs of pairs, then the 128-bit halves.
    KERNEL_TARGET static void storeRows(const Reg (&entries)[kValues], double* const (&rows)[kLanes]) {
        for (int k = 0; k < kValues; k += kLanes) {
            const Reg* const a = entries + k;
            Reg t[8], u[8];
            for (int i = 0; i < 8; i += 2) {
                t[i] = _mm512_unpacklo_pd(a[i], a[i + 1]);
                t[i + 1] = _mm512_unpackhi_pd(a[i], a[i + 1]);
            }
            for (int i = 0; i < 8; i += 4) {
                u[i] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0x88);
                u[i + 1] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0xDD);
                u[i + 2] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0x88);
                u[i + 3] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0xDD);
            }
            _mm512_storeu_pd(rows[0] + k, _mm512_shuffle_f64x2(u[0], u[4], 0x88));
            _mm512_storeu_pd(rows[4] + k, _mm512_shuffle_f64x2(u[0], u[4], 0xDD));
            _mm512_storeu_pd(rows[2] + k, _mm512_shuffle_f64x2(u[1], u[5], 0x88));
            _mm512_storeu_pd(rows[6] + k, _mm512_shuffle_f64x2(u[1], u[5], 0xDD));
            _mm512_storeu_pd(rows[1] + k, _mm512_shuffle_f64x2(u[2], u[6], 0x88));
            _mm512_storeu_pd(rows[5] + k, _mm512_shuffle_f64x2(u[2], u[6], 0xDD));
            _mm512_storeu_pd(rows[3] + k, _mm512_shuffle_f64x2(u[3], u[7], 0x88));
            _mm512_storeu_pd(rows[7] + k, _mm512_shuffle_f64x2(u[3], u[7], 0xDD));
        }
    }
};

#include "box_lanes256.hpp"
#include "product_body.hpp"
#include "box_body.hpp"
#include "node_body.hpp"
#include "lane_vectors.hpp"
#include "quaternion_body.hpp"
#include "interpolation_body.hpp"

#undef KERNEL_TARGET

}  // namespace

const Kernel kAvx512Kernel = {"avx512",        Avx512Product::multiply, chainOf<Avx512Product>,
                              worldOf<Avx512Product>, boxesOf<Box256>, parentsValidOf, nodesOf<Avx512Nodes>,
    interpolationOf<Avx512Nodes>,
    keysOutOfOrderOf<Avx512Nodes>, directionsAcceptedOf<Avx512Nodes>, quaternionRowsOf<Avx512Nodes>};

}  // namespace affinekit_kernels

#endif
