// The SSE2 kernel: each row of the product as two registers of two.
#include "interpolation.hpp"
#include "node_chains.hpp"
#include "products.hpp"

#if defined(__x86_64__)

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <emmintrin.h>

namespace affinekit_kernels {

namespace {

// SSE2 is part of every x86-64 processor. The attribute still marks every function below for that
// target, the shared bodies included.
#define KERNEL_TARGET __attribute__((target("sse2")))

struct Sse2Product {
    // Each row of b is split into columns 0–1 (low) and 2–3 (high). Row i of p is rows[2i] and
    // rows[2i+1], each multiplied and added separately in the reference order.
    KERNEL_TARGET static void multiply(const double* a, const double* b, double* p) {
        __m128d low[4], high[4];
        for (int k = 0; k < 4; ++k) {
            low[k] = _mm_loadu_pd(b + 4 * k);
            high[k] = _mm_loadu_pd(b + 4 * k + 2);
        }
        __m128d rows[8];
        for (int i = 0; i < 4; ++i) {
            const double* const r = a + 4 * i;
            const __m128d r0 = _mm_set1_pd(r[0]), r1 = _mm_set1_pd(r[1]);
            const __m128d r2 = _mm_set1_pd(r[2]), r3 = _mm_set1_pd(r[3]);
            rows[2 * i] = _mm_add_pd(
                _mm_add_pd(_mm_add_pd(_mm_mul_pd(r0, low[0]), _mm_mul_pd(r1, low[1])), _mm_mul_pd(r2, low[2])),
                _mm_mul_pd(r3, low[3]));
            rows[2 * i + 1] = _mm_add_pd(
                _mm_add_pd(_mm_add_pd(_mm_mul_pd(r0, high[0]), _mm_mul_pd(r1, high[1])), _mm_mul_pd(r2, high[2])),
                _mm_mul_pd(r3, high[3]));
        }
        // rows[k] goes to p + 2k, so rows[2i] and rows[2i+1] land at columns 0–1 and 2–3 of row i.
        // All stores follow all loads, so p may be a or b.
        for (int k = 0; k < 8; ++k) {
            _mm_storeu_pd(p + 2 * k, rows[k]);
        }
    }
};

// A box's coordinates as two registers of two: (x, y) and (z, unused).
struct Sse2Box {
    // Lane 1 of the second register holds no coordinate, and anyOf and storeThree both leave it
    // out.
    static constexpr int kRegs = 2;
    using Reg = __m128d;

    KERNEL_TARGET static Reg load(const double* values) { return _mm_loadu_pd(values); }
    KERNEL_TARGET static Reg broadcast(double value) { return _mm_set1_pd(value); }
    KERNEL_TARGET static Reg mul(Reg a, Reg b) { return _mm_mul_pd(a, b); }
    KERNEL_TARGET static Reg add(Reg a, Reg b) { return _mm_add_pd(a, b); }
    // maxpd and minpd return their second operand when either operand is NaN, which is the choice
    // referenceBox copies.
    KERNEL_TARGET static Reg max(Reg a, Reg b) { return _mm_max_pd(a, b); }
    KERNEL_TARGET static Reg min(Reg a, Reg b) { return _mm_min_pd(a, b); }
    // Gives all ones in a lane where either value is NaN.
    KERNEL_TARGET static Reg unordered(Reg a, Reg b) { return _mm_cmpunord_pd(a, b); }
    KERNEL_TARGET static Reg either(Reg a, Reg b) { return _mm_or_pd(a, b); }
    // Both lanes of the first mask count, but only lane 0 (z) of the second. A mask set only in
    // the unused lane gives 2 & 1 = 0, which is not counted.
    KERNEL_TARGET static bool anyOf(const Reg* masks) {
        return (_mm_movemask_pd(masks[0]) | (_mm_movemask_pd(masks[1]) & 1)) != 0;
    }
    // Writes three values only, leaving to[3] as it was.
    KERNEL_TARGET static void storeThree(double* to, const Reg* regs, bool) {
        _mm_storeu_pd(to, regs[0]);
        _mm_store_sd(to + 2, regs[1]);
    }
};

// Two nodes side by side (node_body.hpp).
struct Sse2Nodes {
    static constexpr int kLanes = 2;
    using Reg = __m128d;
    using Mask = __m128d;

    KERNEL_TARGET static Reg load(const double* values) { return _mm_loadu_pd(values); }
    KERNEL_TARGET static void store(double* values, Reg v) { _mm_storeu_pd(values, v); }
    KERNEL_TARGET static Reg broadcast(double value) { return _mm_set1_pd(value); }
    KERNEL_TARGET static Reg add(Reg a, Reg b) { return _mm_add_pd(a, b); }
    KERNEL_TARGET static Reg sub(Reg a, Reg b) { return _mm_sub_pd(a, b); }
    KERNEL_TARGET static Reg mul(Reg a, Reg b) { return _mm_mul_pd(a, b); }
    KERNEL_TARGET static Reg div(Reg a, Reg b) { return _mm_div_pd(a, b); }
    KERNEL_TARGET static Reg sqrt(Reg a) { return _mm_sqrt_pd(a); }
    KERNEL_TARGET static Reg negate(Reg a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
    // These are ordered compares, so a lane holding NaN compares false.
    KERNEL_TARGET static Mask equal(Reg a, Reg b) { return _mm_cmpeq_pd(a, b); }
    KERNEL_TARGET static Mask less(Reg a, Reg b) { return _mm_cmplt_pd(a, b); }
    KERNEL_TARGET static Mask both(Mask a, Mask b) { return _mm_and_pd(a, b); }
    KERNEL_TARGET static Mask either(Mask a, Mask b) { return _mm_or_pd(a, b); }
    // andnot complements its first operand, hence b first: the result is a and not b.
    KERNEL_TARGET static Mask butNot(Mask a, Mask b) { return _mm_andnot_pd(b, a); }
    KERNEL_TARGET static Mask none() { return _mm_setzero_pd(); }
    KERNEL_TARGET static Mask all() { return _mm_castsi128_pd(_mm_set1_epi32(-1)); }
    KERNEL_TARGET static unsigned bits(Mask m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
    // set_epi64x lists the high lane first, so bit 1 goes first: bits 2 give lanes (0, -1).
    KERNEL_TARGET static Mask maskOf(unsigned bits) {
        return _mm_castsi128_pd(_mm_set_epi64x(-static_cast<long long>((bits >> 1) & 1u),
                                               -static_cast<long long>(bits & 1u)));
    }
    // Without SSE4.1's blendv, (m & a) | (~m & b) picks bit by bit, so each lane of m must be all
    // ones or all zeros.
    KERNEL_TARGET static Reg select(Mask m, Reg a, Reg b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static constexpr bool kLoadsRows = false;
    KERNEL_TARGET static Reg gather(const double* base, const Index* offsets) {
        // _mm_set_pd also lists the high lane first, so lane 0 is base[offsets[0]].
        return _mm_set_pd(base[offsets[1]], base[offsets[0]]);
    }
    KERNEL_TARGET static void storeRows(const Reg (&entries)[kValues], double* const (&rows)[kLanes]) {
        for (int k = 0; k < kValues; k += kLanes) {
            // unpacklo takes lane 0 of entries k and k+1 (node 0's pair) and unpackhi takes lane 1
            // (node 1's pair): one 2x2 transpose per pair of entries.
            _mm_storeu_pd(rows[0] + k, _mm_unpacklo_pd(entries[k], entries[k + 1]));
            _mm_storeu_pd(rows[1] + k, _mm_unpackhi_pd(entries[k], entries[k + 1]));
        }
    }
};

#include "product_body.hpp"
#include "box_body.hpp"
#include "node_body.hpp"
#include "lane_vectors.hpp"
#include "quaternion_body.hpp"
#include "interpolation_body.hpp"

#undef KERNEL_TARGET

}  // namespace

// Boxes run on Sse2Box, two registers per box, where the wider kernels share Box256.
const Kernel kSse2Kernel = {"sse2",          Sse2Product::multiply, chainOf<Sse2Product>, worldOf<Sse2Product>,
                            boxesOf<Sse2Box>, parentsValidOf, nodesOf<Sse2Nodes>,
    interpolationOf<Sse2Nodes>,
    keysOutOfOrderOf<Sse2Nodes>, directionsAcceptedOf<Sse2Nodes>, quaternionRowsOf<Sse2Nodes>};

}  // namespace affinekit_kernels

#endif
