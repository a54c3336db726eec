// The AVX2 kernel: four lanes.
#include "kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

namespace planesieve_kernels {

namespace {

// Each member carrying this attribute is compiled for AVX2 whatever the file's own flags are, so
// none of it may run on a processor without AVX2.
#define KERNEL_TARGET __attribute__((target("avx2")))

// The lane policy that the templates in kernel_body.hpp and ray_body.hpp are instantiated with. A
// register holds four doubles, and a lane set is a vector whose lanes are all ones or all zeros,
// as the compares below produce.
struct Avx2Lanes {
    static constexpr int kLanes = 4;
    static constexpr int kGroups = 1;
    using Reg = __m256d;
    using Lanes = __m256d;  // all bits set in a lane of the set

    KERNEL_TARGET static Reg broadcast(double value) { return _mm256_set1_pd(value); }
    KERNEL_TARGET static Reg mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
    KERNEL_TARGET static Reg add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
    KERNEL_TARGET static Reg max(Reg a, Reg b) { return _mm256_max_pd(a, b); }
    KERNEL_TARGET static Reg sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }
    KERNEL_TARGET static Reg min(Reg a, Reg b) { return _mm256_min_pd(a, b); }
    // The ordered, quiet predicate is false for a NaN in either operand, so a NaN value is never
    // at most the limit.
    KERNEL_TARGET static Lanes atMost(Reg v, Reg limit) { return _mm256_cmp_pd(v, limit, _CMP_LE_OQ); }
    KERNEL_TARGET static Lanes ordered(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_ORD_Q); }
    // blendv takes its second operand wherever a lane's sign bit is set, so swapping the operands
    // makes set lanes yield a and clear lanes yield b.
    KERNEL_TARGET static Reg choose(Lanes lanes, Reg a, Reg b) { return _mm256_blendv_pd(b, a, lanes); }
    KERNEL_TARGET static void store(double* to, Reg v) { _mm256_storeu_pd(to, v); }
    KERNEL_TARGET static Lanes atLeast(Reg v, Reg limit) { return _mm256_cmp_pd(v, limit, _CMP_GE_OQ); }
    KERNEL_TARGET static Lanes isNan(Reg v) { return _mm256_cmp_pd(v, v, _CMP_UNORD_Q); }
    // Setting -1 in every 32-bit integer sets all 64 bits of each of the four double lanes.
    KERNEL_TARGET static Lanes all() { return _mm256_castsi256_pd(_mm256_set1_epi32(-1)); }
    KERNEL_TARGET static Lanes both(Lanes a, Lanes b) { return _mm256_and_pd(a, b); }
    KERNEL_TARGET static Lanes either(Lanes a, Lanes b) { return _mm256_or_pd(a, b); }
    // andnot computes ~b & a: the lanes of a that are not in b.
    KERNEL_TARGET static Lanes butNot(Lanes a, Lanes b) { return _mm256_andnot_pd(b, a); }
    // movemask gathers each lane's sign bit, so lane i becomes bit i of a value from 0 to 15.
    KERNEL_TARGET static unsigned bits(Lanes a) { return static_cast<unsigned>(_mm256_movemask_pd(a)); }
    // testz looks only at sign bits. Lane sets from compares have every bit equal, so this is the
    // same as an all-zero test.
    KERNEL_TARGET static bool isEmpty(Lanes a) { return _mm256_testz_pd(a, a) != 0; }
    KERNEL_TARGET static Reg addIn(Reg a, Reg b, Lanes lanes) {
        // The mask zeroes b's lanes outside the set, so those lanes add zero to a.
        return _mm256_add_pd(a, _mm256_and_pd(b, lanes));
    }

    // A lane of a set has every bit set: -1 as an integer, kNotCulled.
    using Counts = __m256i;
    KERNEL_TARGET static Counts noCounts() { return _mm256_setzero_si256(); }
    KERNEL_TARGET static Counts countIn(Counts counts, Lanes lanes) {
        // A set lane is -1 as a 64-bit integer, so subtracting it adds one. For example, a count
        // of 2 in a set lane becomes 3, and one in a clear lane stays 2.
        return _mm256_sub_epi64(counts, _mm256_castpd_si256(lanes));
    }
    KERNEL_TARGET static void storeVerdicts(Index* to, Counts counts, Lanes open) {
        // ORing in the open lanes' all-ones bits writes -1 there, whatever their count. Four Index
        // values are written, unaligned.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_or_si256(counts, _mm256_castpd_si256(open)));
    }
    // Boxes count the planes each lane passed (PassCounts).
    static constexpr bool kFirstPlanes = false;

    KERNEL_TARGET static Reg gather(const double* first, Index stride) {
        // set_pd lists the highest lane first, so lane i receives first[i * stride].
        return _mm256_set_pd(first[3 * stride], first[2 * stride], first[stride], first[0]);
    }
    KERNEL_TARGET KESTREL_INLINE_STEP static void transposeSquare(const double* first, Index stride,
                                                                  Reg* columns) {
        // Reads four rows of four, stride doubles apart. columns[j] ends up holding value j of
        // rows 0 to 3.
        const Reg r0 = _mm256_loadu_pd(first), r1 = _mm256_loadu_pd(first + stride);
        const Reg r2 = _mm256_loadu_pd(first + 2 * stride), r3 = _mm256_loadu_pd(first + 3 * stride);
        const Reg even01 = _mm256_unpacklo_pd(r0, r1), odd01 = _mm256_unpackhi_pd(r0, r1);
        const Reg even23 = _mm256_unpacklo_pd(r2, r3), odd23 = _mm256_unpackhi_pd(r2, r3);
        // unpacklo pairs rows 0 and 1 as [r0[0] r1[0] | r0[2] r1[2]]. Taking both low halves
        // (0x20) gives value 0 of all four rows, and both high halves (0x31) give value 2.
        columns[0] = _mm256_permute2f128_pd(even01, even23, 0x20);
        columns[1] = _mm256_permute2f128_pd(odd01, odd23, 0x20);
        columns[2] = _mm256_permute2f128_pd(even01, even23, 0x31);
        columns[3] = _mm256_permute2f128_pd(odd01, odd23, 0x31);
    }

    // Two values from low and two from high.
    KERNEL_TARGET static Reg halves(const double* low, const double* high) {
        // Reads two doubles at each pointer, neither aligned, with low's in lanes 0 and 1 and
        // high's in lanes 2 and 3.
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high), 1);
    }

    template <int Width>
    KERNEL_TARGET static void load(const double* rows, Reg& x, Reg& y, Reg& z) {
        // Width is fixed at compile time. Any Width other than 3 is read as rows of four, 16
        // doubles in all.
        if (Width == 3) {
            // Four rows are x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3: loaded as
            // halves [x0 y0 | x2 y2] [z0 x1 | z2 x3] [y1 z1 | y3 z3], every
            // value is already in its lane, so nothing crosses halves.
            const Reg m0 = halves(rows, rows + 6), m1 = halves(rows + 2, rows + 8);
            const Reg m2 = halves(rows + 4, rows + 10);
            // Mask 0xa takes lanes 1 and 3 from m1: [x0 x1 x2 x3].
            x = _mm256_blend_pd(m0, m1, 0xa);
            // Immediate 0x5 picks m0[1], m2[0], m0[3], m2[2]: [y0 y1 y2 y3].
            y = _mm256_shuffle_pd(m0, m2, 0x5);
            // As for x, lanes 1 and 3 come from m2: [z0 z1 z2 z3].
            z = _mm256_blend_pd(m1, m2, 0xa);
        } else {
            // Four rows of four: a transpose, the fourth column dropped.
            const Reg r0 = _mm256_loadu_pd(rows), r1 = _mm256_loadu_pd(rows + 4);
            const Reg r2 = _mm256_loadu_pd(rows + 8), r3 = _mm256_loadu_pd(rows + 12);
            // Within each half, unpacklo pairs value 0 and value 2 of two rows, so xz01 is [x0 x1
            // | z0 z1].
            const Reg xz01 = _mm256_unpacklo_pd(r0, r1), xz23 = _mm256_unpacklo_pd(r2, r3);
            const Reg yw01 = _mm256_unpackhi_pd(r0, r1), yw23 = _mm256_unpackhi_pd(r2, r3);
            x = _mm256_permute2f128_pd(xz01, xz23, 0x20);
            y = _mm256_permute2f128_pd(yw01, yw23, 0x20);
            z = _mm256_permute2f128_pd(xz01, xz23, 0x31);
        }
    }
};

#include "kernel_body.hpp"
#include "ray_body.hpp"

// The end of row's subtree: four parents a compare, two compares a step
// (signed: parent > row - 1 and itself > parent).
KERNEL_TARGET Index subtreeEndAvx2(const Index* parents, Index count, Index row) {
    // With a signed compare, parent > row - 1 means parent >= row. Together with k > parent, this
    // tests that row k's parent lies in [row, k).
    const __m256i before = _mm256_set1_epi64x(row - 1);
    const __m256i step = _mm256_set1_epi64x(8);
    Index k = row + 1;
    // rows0 holds the row numbers k to k + 3, and rows1 holds k + 4 to k + 7, matching the two
    // loads.
    __m256i rows0 = _mm256_setr_epi64x(k, k + 1, k + 2, k + 3);
    __m256i rows1 = _mm256_add_epi64(rows0, _mm256_set1_epi64x(4));
    // Steps run only while eight whole rows remain. When row + 1 is already count, nothing is read
    // and count comes back.
    for (; k + 8 <= count; k += 8) {
        const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(parents + k));
        const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(parents + k + 4));
        // Lane i is set only when rows k + i and k + 4 + i are both inside, so a mask of 0xf means
        // all eight are.
        const __m256i below = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi64(p0, before), _mm256_cmpgt_epi64(rows0, p0)),
            _mm256_and_si256(_mm256_cmpgt_epi64(p1, before), _mm256_cmpgt_epi64(rows1, p1)));
        if (_mm256_movemask_pd(_mm256_castsi256_pd(below)) != 0xf) {
            // Breaking leaves k at the block's start, so the scan below retests the block one row
            // at a time and stops at the exact first row outside.
            break;
        }
        rows0 = _mm256_add_epi64(rows0, step);
        rows1 = _mm256_add_epi64(rows1, step);
    }
    // Continues from k, returning the first row whose parent is outside [row, k), or count.
    return subtreeEndOneByOne(parents, count, row, k);
}

}  // namespace

// The fields go in the same order as the scalar kernel's: name, then the point, box, table,
// subtree-end and ray entries.
const Kernel kAvx2Kernel = {"avx2", firstCullingPlaneSimd<Avx2Lanes>, cullBoxesSimd<Avx2Lanes>,
                            cullTablesSimd<Avx2Lanes>, subtreeEndAvx2, rayBoxesSimd<Avx2Lanes>};

}  // namespace planesieve_kernels

#endif
