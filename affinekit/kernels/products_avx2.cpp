// The AVX2 kernel: each row of the product in one register of four.
#include "interpolation.hpp"
#include "node_chains.hpp"
#include "products.hpp"

#if defined(__x86_64__)

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <immintrin.h>

namespace affinekit_kernels {

namespace {

// Every function defined from here to the #undef, including those in the bodies included below, is
// compiled for AVX2 by this attribute; the rest of the program keeps its own target.
#define KERNEL_TARGET __attribute__((target("avx2")))

struct Avx2Product {
    // Loads b's four rows once, then forms row i of p from broadcasts of a's row i times b's rows,
    // multiplied and added separately in the reference order ((r0*b0 + r1*b1) + r2*b2) + r3*b3, so
    // lane j holds P[i][j] with the scalar kernel's bits.
    KERNEL_TARGET static void multiply(const double* a, const double* b, double* p) {
        const __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 4);
        const __m256d b2 = _mm256_loadu_pd(b + 8), b3 = _mm256_loadu_pd(b + 12);
        __m256d rows[4];
        for (int i = 0; i < 4; ++i) {
            const double* const r = a + 4 * i;
            rows[i] = _mm256_add_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_broadcast_sd(r), b0),
                                            _mm256_mul_pd(_mm256_broadcast_sd(r + 1), b1)),
                              _mm256_mul_pd(_mm256_broadcast_sd(r + 2), b2)),
                _mm256_mul_pd(_mm256_broadcast_sd(r + 3), b3));
        }
        // The stores come only after every row has been formed from a and b. This lets p be a or
        // b, as chainOf's multiply(out, factors[k], out) needs.
        for (int i = 0; i < 4; ++i) {
            _mm256_storeu_pd(p + 4 * i, rows[i]);
        }
    }
};

// Four nodes side by side (node_body.hpp).
struct Avx2Nodes {
    static constexpr int kLanes = 4;
    using Reg = __m256d;
    using Mask = __m256d;

    KERNEL_TARGET static Reg load(const double* values) { return _mm256_loadu_pd(values); }
    KERNEL_TARGET static void store(double* values, Reg v) { _mm256_storeu_pd(values, v); }
    KERNEL_TARGET static Reg broadcast(double value) { return _mm256_set1_pd(value); }
    KERNEL_TARGET static Reg add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
    KERNEL_TARGET static Reg sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }
    KERNEL_TARGET static Reg mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
    KERNEL_TARGET static Reg div(Reg a, Reg b) { return _mm256_div_pd(a, b); }
    KERNEL_TARGET static Reg sqrt(Reg a) { return _mm256_sqrt_pd(a); }
    // Flips only the sign bit, so 0.0 becomes -0.0, which 0.0 - a would not give.
    KERNEL_TARGET static Reg negate(Reg a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    KERNEL_TARGET static Mask equal(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    KERNEL_TARGET static Mask less(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    KERNEL_TARGET static Mask both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
    KERNEL_TARGET static Mask either(Mask a, Mask b) { return _mm256_or_pd(a, b); }
    // andnot complements its first operand, hence b first: the result is the lanes set in a and
    // clear in b.
    KERNEL_TARGET static Mask butNot(Mask a, Mask b) { return _mm256_andnot_pd(b, a); }
    KERNEL_TARGET static Mask none() { return _mm256_setzero_pd(); }
    KERNEL_TARGET static Mask all() { return _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); }
    // The sign bit of lane k becomes bit k, so lanes {set, clear, set, clear} give 5.
    KERNEL_TARGET static unsigned bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    // The inverse of bits: bit k becomes lane k, all ones because 1 negated is -1. setr lists lane
    // 0 first, so 5 gives lanes (-1, 0, -1, 0).
    KERNEL_TARGET static Mask maskOf(unsigned bits) {
        return _mm256_castsi256_pd(_mm256_setr_epi64x(-static_cast<long long>(bits & 1u),
                                                      -static_cast<long long>((bits >> 1) & 1u),
                                                      -static_cast<long long>((bits >> 2) & 1u),
                                                      -static_cast<long long>((bits >> 3) & 1u)));
    }
    // blendv takes its second operand where the mask's sign bit is set, hence b before a: the
    // result is a where m is set and b elsewhere.
    KERNEL_TARGET static Reg select(Mask m, Reg a, Reg b) { return _mm256_blendv_pd(b, a, m); }
    static constexpr bool kLoadsRows = false;
    KERNEL_TARGET static Reg gather(const double* base, const Index* offsets) {
        // Lane k reads base[offsets[k]]: four 64-bit offsets counted in doubles, scaled by 8
        // bytes.
        return _mm256_i64gather_pd(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets)), 8);
    }
    // Four entries of four lanes at a time, a 4x4 transpose each.
    KERNEL_TARGET static void storeRows(const Reg (&entries)[kValues], double* const (&rows)[kLanes]) {
        for (int k = 0; k < kValues; k += kLanes) {
            const Reg t0 = _mm256_unpacklo_pd(entries[k], entries[k + 1]);
            const Reg t1 = _mm256_unpackhi_pd(entries[k], entries[k + 1]);
            const Reg t2 = _mm256_unpacklo_pd(entries[k + 2], entries[k + 3]);
            const Reg t3 = _mm256_unpackhi_pd(entries[k + 2], entries[k + 3]);
            // With t0 = (e0[0], e1[0], e0[2], e1[2]) and t2 = (e2[0], e3[0], e2[2], e3[2]), 0x20
            // joins their low halves into node 0's entries k to k+3, and 0x31 joins their high
            // halves into node 2's. t1 and t3 do the same for nodes 1 and 3.
            _mm256_storeu_pd(rows[0] + k, _mm256_permute2f128_pd(t0, t2, 0x20));
            _mm256_storeu_pd(rows[1] + k, _mm256_permute2f128_pd(t1, t3, 0x20));
            _mm256_storeu_pd(rows[2] + k, _mm256_permute2f128_pd(t0, t2, 0x31));
            _mm256_storeu_pd(rows[3] + k, _mm256_permute2f128_pd(t1, t3, 0x31));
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

// The entries follow the field order of Kernel. chainOf, worldOf and parentsValidOf come from
// product_body.hpp, built here under the AVX2 attribute.
const Kernel kAvx2Kernel = {"avx2", Avx2Product::multiply, chainOf<Avx2Product>, worldOf<Avx2Product>,
                            boxesOf<Box256>, parentsValidOf, nodesOf<Avx2Nodes>,
    interpolationOf<Avx2Nodes>,
    keysOutOfOrderOf<Avx2Nodes>, directionsAcceptedOf<Avx2Nodes>, quaternionRowsOf<Avx2Nodes>};

}  // namespace affinekit_kernels

#endif
