// The AVX-512 kernel: eight lanes (AVX-512F only).
#include "kernels.hpp"

#if defined(__x86_64__)

// GCC 12 takes the deliberately undefined register that its AVX-512
// intrinsics start from (_mm512_undefined_pd) for an uninitialised value once
// they are inlined; the header's own lines are exempted from that warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace planesieve_kernels {

namespace {

// Only AVX-512F instructions are enabled here, and nothing in this file may run where AVX-512F is
// absent.
#define KERNEL_TARGET __attribute__((target("avx512f")))

#include "../../common/kernels/rows_avx512.hpp"

// Eight doubles a register. A lane set is an 8-bit mask with lane i as bit i, so the set
// operations below are plain integer arithmetic.
struct Avx512Lanes {
    static constexpr int kLanes = 8;
    static constexpr int kGroups = 4;
    using Reg = __m512d;
    using Lanes = __mmask8;

    KERNEL_TARGET static Reg broadcast(double value) { return _mm512_set1_pd(value); }
    KERNEL_TARGET static Reg mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
    KERNEL_TARGET static Reg add(Reg a, Reg b) { return _mm512_add_pd(a, b); }
    KERNEL_TARGET static Reg max(Reg a, Reg b) { return _mm512_max_pd(a, b); }
    KERNEL_TARGET static Reg sub(Reg a, Reg b) { return _mm512_sub_pd(a, b); }
    KERNEL_TARGET static Reg min(Reg a, Reg b) { return _mm512_min_pd(a, b); }
    KERNEL_TARGET static Lanes atMost(Reg v, Reg limit) { return _mm512_cmp_pd_mask(v, limit, _CMP_LE_OQ); }
    KERNEL_TARGET static Lanes ordered(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_ORD_Q); }
    // mask_blend takes its last operand where a bit is set, so set lanes yield a.
    KERNEL_TARGET static Reg choose(Lanes lanes, Reg a, Reg b) { return _mm512_mask_blend_pd(lanes, b, a); }
    KERNEL_TARGET static void store(double* to, Reg v) { _mm512_storeu_pd(to, v); }
    KERNEL_TARGET static Lanes atLeast(Reg v, Reg limit) { return _mm512_cmp_pd_mask(v, limit, _CMP_GE_OQ); }
    KERNEL_TARGET static Lanes isNan(Reg v) { return _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q); }
    KERNEL_TARGET static Lanes all() { return 0xff; }
    KERNEL_TARGET static Lanes both(Lanes a, Lanes b) { return a & b; }
    KERNEL_TARGET static Lanes either(Lanes a, Lanes b) { return a | b; }
    // The ~ acts on the promoted int, and only the low eight bits survive the return.
    KERNEL_TARGET static Lanes butNot(Lanes a, Lanes b) { return a & ~b; }
    KERNEL_TARGET static unsigned bits(Lanes a) { return a; }
    KERNEL_TARGET static bool isEmpty(Lanes a) { return a == 0; }
    KERNEL_TARGET static Reg addIn(Reg a, Reg b, Lanes lanes) {
        // Lanes outside the set keep a exactly as it was, since the masked add passes a through
        // rather than adding zero.
        return _mm512_mask_add_pd(a, lanes, a, b);
    }

    using Counts = __m512i;
    KERNEL_TARGET static Counts noCounts() { return _mm512_setzero_si512(); }
    KERNEL_TARGET static Counts countIn(Counts counts, Lanes lanes) {
        // Adds one only in set lanes. The other lanes keep their counts.
        return _mm512_mask_add_epi64(counts, lanes, counts, _mm512_set1_epi64(1));
    }
    KERNEL_TARGET static void storeVerdicts(Index* to, Counts counts, Lanes open) {
        // Open lanes are overwritten with kNotCulled, and the rest keep their counts. Eight Index
        // values are written, unaligned.
        _mm512_storeu_si512(to, _mm512_mask_mov_epi64(counts, open, _mm512_set1_epi64(kNotCulled)));
    }

    // Boxes keep the first plane each lane was outside of (FirstPlanes).
    static constexpr bool kFirstPlanes = true;
    KERNEL_TARGET static Counts countOf(Index count) { return _mm512_set1_epi64(count); }
    KERNEL_TARGET static Lanes countsEqual(Counts a, Counts b) { return _mm512_cmpeq_epi64_mask(a, b); }
    // Outside: less than the threshold, or NaN.
    KERNEL_TARGET static Lanes below(Reg v, Reg threshold) { return _mm512_cmp_pd_mask(v, threshold, _CMP_NGE_UQ); }
    KERNEL_TARGET static Counts firstIn(Counts first, Lanes lanes, Counts plane) {
        // The minimum is unsigned, so a lane holding -1, the largest unsigned value, takes the
        // first plane offered. Later planes never replace a smaller one.
        return _mm512_mask_min_epu64(first, lanes, first, plane);
    }
    KERNEL_TARGET static void storeCounts(Index* to, Counts counts) { _mm512_storeu_si512(to, counts); }

    KERNEL_TARGET static Reg gather(const double* first, Index stride) {
        // Lane i receives first[i * stride], since set_pd lists the highest lane first.
        return _mm512_set_pd(first[7 * stride], first[6 * stride], first[5 * stride], first[4 * stride],
                             first[3 * stride], first[2 * stride], first[stride], first[0]);
    }

    // Halves of rows i and i + 4 side by side, put together by the loads
    // (an insert from memory, which either vector port runs), then rows
    // paired within the halves, then each column's quarters: 16 permutes
    // where a transpose of the registers takes 24, all on one port.
    KERNEL_TARGET KESTREL_INLINE_STEP static void transposeSquare(const double* first, Index stride,
                                                                  Reg* columns) {
        Reg halves[2][4];  // [values 0-3 or 4-7][rows i and i + 4]
        for (int part = 0; part < 2; ++part) {
            for (int i = 0; i < 4; ++i) {
                // Row i's part starts 4 * part values in. The value at row + 4 * stride is the
                // same part of row i + 4, so eight rows of eight are read in all.
                const double* const row = first + i * stride + 4 * part;
                halves[part][i] = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(row)),
                                                     _mm256_loadu_pd(row + 4 * stride), 1);
            }
        }
        // permutex2var indices 0 to 7 select lanes of its first operand and 8 to 15 lanes of its
        // second. Taken in the order listed, the even quarters of [r0v0 r1v0 r0v2 r1v2 | r4v0 r5v0
        // r4v2 r5v2] and its rows-2-and-3 partner give value 0 of rows 0 to 7. The odd quarters
        // give value 2.
        const __m512i evenQuarters = laneIndices(0, 1, 8, 9, 4, 5, 12, 13);
        const __m512i oddQuarters = laneIndices(2, 3, 10, 11, 6, 7, 14, 15);
        for (int part = 0; part < 2; ++part) {
            const Reg* const h = halves[part];
            const Reg low01 = _mm512_unpacklo_pd(h[0], h[1]), high01 = _mm512_unpackhi_pd(h[0], h[1]);
            const Reg low23 = _mm512_unpacklo_pd(h[2], h[3]), high23 = _mm512_unpackhi_pd(h[2], h[3]);
            // Part 0 fills columns 0 to 3 and part 1 fills columns 4 to 7. The high unpacks supply
            // the odd values 1 and 3.
            Reg* const out = columns + 4 * part;
            out[0] = _mm512_permutex2var_pd(low01, evenQuarters, low23);
            out[1] = _mm512_permutex2var_pd(high01, evenQuarters, high23);
            out[2] = _mm512_permutex2var_pd(low01, oddQuarters, low23);
            out[3] = _mm512_permutex2var_pd(high01, oddQuarters, high23);
        }
    }

    template <int Width>
    KERNEL_TARGET static void load(const double* rows, Reg& x, Reg& y, Reg& z) {
        Reg columns[3];
        columnsOfRows<Width, 3>(rows, columns);
        x = columns[0];
        y = columns[1];
        z = columns[2];
    }
};

#include "kernel_body.hpp"
#include "ray_body.hpp"

// The end of row's subtree: eight parents a compare, two a step.
KERNEL_TARGET Index subtreeEndAvx512(const Index* parents, Index count, Index row) {
    // In a signed compare, parent > row - 1 means parent >= row.
    const __m512i before = _mm512_set1_epi64(row - 1);
    const __m512i step = _mm512_set1_epi64(16);
    Index k = row + 1;
    // rows0 holds k to k + 7 and rows1 holds k + 8 to k + 15, matching the two loads.
    __m512i rows0 = _mm512_add_epi64(_mm512_set1_epi64(k), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    __m512i rows1 = _mm512_add_epi64(rows0, _mm512_set1_epi64(8));
    // Sixteen rows a step while sixteen remain. The rest is left to the scan below.
    for (; k + 16 <= count; k += 16) {
        const __m512i p0 = _mm512_loadu_si512(parents + k);
        const __m512i p1 = _mm512_loadu_si512(parents + k + 8);
        // The first mask serves as a write mask, so a bit is set only where row k + i's parent is
        // both >= row and below k + i, with no separate AND.
        const __mmask8 below0 = _mm512_mask_cmpgt_epi64_mask(_mm512_cmpgt_epi64_mask(p0, before), rows0, p0);
        const __mmask8 below1 = _mm512_mask_cmpgt_epi64_mask(_mm512_cmpgt_epi64_mask(p1, before), rows1, p1);
        // All sixteen rows must be inside. Otherwise k stays at the block's start, and the
        // one-by-one scan retests the block and finds the exact end.
        if ((below0 & below1) != 0xff) {
            break;
        }
        rows0 = _mm512_add_epi64(rows0, step);
        rows1 = _mm512_add_epi64(rows1, step);
    }
    return subtreeEndOneByOne(parents, count, row, k);
}

}  // namespace

// Same field order as the other kernels. Unlike SSE2, this kernel supplies its own table and
// subtree-end code.
const Kernel kAvx512Kernel = {"avx512", firstCullingPlaneSimd<Avx512Lanes>, cullBoxesSimd<Avx512Lanes>,
                              cullTablesSimd<Avx512Lanes>, subtreeEndAvx512, rayBoxesSimd<Avx512Lanes>};

}  // namespace planesieve_kernels

#endif
