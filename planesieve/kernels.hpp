// The culling kernels: one portable scalar kernel, which is the reference,
// and SIMD kernels for x86-64 (SSE2, AVX2, AVX-512F) in files of their own,
// each built for its target with per-function target attributes and chosen
// once at import. Every kernel gives the same verdicts as the reference: the
// same operations in the same order, never fused.
#ifndef KESTREL_PLANESIEVE_KERNELS_HPP
#define KESTREL_PLANESIEVE_KERNELS_HPP

#include "../common/kernel_step.hpp"
#include "../common/scratch.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

namespace planesieve_kernels {

using Index = std::ptrdiff_t;

// The verdict of a box that no plane culls.
constexpr Index kNotCulled = -1;

// A table of fewer points is scanned by the scalar code, inline, when it is
// one (its first point alone decides most planes of a visible box, and a
// short scan does not pay for the kernel's call), and by cullTables, one
// table a lane, when many come at once.
constexpr Index kSimdMinPoints = 16;

// A point (x, y, z) is inside plane (a, b, c, d) when the value below is at
// least limit (minus the tolerance). Summed in this order, never fused; the
// comparison is false for NaN, so a point whose value is NaN is outside.
inline double planeValue(const double* plane, double x, double y, double z) {
    return ((plane[0] * x + plane[1] * y) + plane[2] * z) + plane[3];
}

inline bool isInside(const double* plane, const double* point, double limit) {
    return planeValue(plane, point[0], point[1], point[2]) >= limit;
}

// The scalar scan, inline so that short tables skip the kernel's call.
//
// The first point decides most planes (a visible box has its corners inside
// most of them), so it is tested alone; the rest are taken four at a time,
// their values computed side by side. The decision is the same as one point
// at a time, since no value has an effect of its own.
constexpr Index kPointsPerStep = 4;

inline bool anyPointInside(const double* plane, const double* points, Index count, Index width, double limit) {
    if (count == 0) {
        return false;
    }
    if (isInside(plane, points, limit)) {
        return true;
    }
    const double* point = points + width;
    Index j = 1;
    for (; j + kPointsPerStep <= count; j += kPointsPerStep, point += kPointsPerStep * width) {
        // Summed rather than or-ed: all four are evaluated, with no branch between.
        if (isInside(plane, point, limit) + isInside(plane, point + width, limit) +
                isInside(plane, point + 2 * width, limit) + isInside(plane, point + 3 * width, limit) !=
            0) {
            return true;
        }
    }
    for (; j < count; ++j, point += width) {
        if (isInside(plane, point, limit)) {
            return true;
        }
    }
    return false;
}

inline Index firstCullingPlaneOfPoints(const double* planes, Index planeCount, const double* points, Index count,
                                       Index width, double limit) {
    const double* plane = planes;
    for (Index i = 0; i < planeCount; ++i, plane += 4) {
        if (!anyPointInside(plane, points, count, width, limit)) {
            return i;
        }
    }
    return kNotCulled;
}

// What the box kernels take from a plane (a, b, c, d), worked out once a
// call rather than once a block of boxes, where the comparisons took the
// vector ports' slots:
// - sides, bit k set when factor k is not negative: for a box whose low is
//   at most its high, the high coordinate then gives the larger product on
//   axis k, else the low one (rounding is monotone; a NaN factor gives NaN
//   either way);
// - threshold, for a finite d: the least double s with s + d >= limit.
//   Rounded addition is monotone, so the sums s that pass are an upper
//   range: for every s that is not NaN, s + d >= limit exactly when
//   s >= threshold, one addition a plane and box fewer; and s + d is NaN
//   exactly when s is.
struct PlaneTerms {
    double threshold;
    unsigned sides;
};

// Every plane's terms for one call of a kernel (limit not NaN), which
// works them out itself: on the stack for the usual few planes. Not usable when a plane's
// d is not finite, or when storage for many planes could not be had (the
// kernel then takes the reference, and no call fails for it).
class CallTerms {
public:
    CallTerms(const double* planes, Index planeCount, double limit);
    CallTerms(const CallTerms&) = delete;
    CallTerms& operator=(const CallTerms&) = delete;

    bool usable() const { return terms_ != nullptr; }
    const PlaneTerms* data() const { return terms_; }

private:
    static constexpr Index kOnStack = 16;
    PlaneTerms onStack_[kOnStack];
    kestrel_native::Scratch<PlaneTerms> onHeap_;
    const PlaneTerms* terms_ = nullptr;
};

// Axis-aligned boxes, box n given by row n of lows and of highs (3 or 4
// values a row, the first three read); verdicts[n] is the first plane that
// has all 8 corners outside, or kNotCulled.
struct BoxJob {
    const double* planes;
    Index planeCount;
    const double* lows;
    Index lowWidth;
    const double* highs;
    Index highWidth;
    double limit;
    Index* verdicts;
};

// Tables of points, table n holding pointCount points (rows of width 3 or
// 4) from values + n * pointCount * width; verdicts[n] is the first plane
// that has all of table n's points outside, or kNotCulled.
struct TableJob {
    const double* planes;
    Index planeCount;
    const double* values;
    Index pointCount;
    Index width;
    double limit;
    Index* verdicts;
};

struct Kernel {
    const char* name;
    // The first of planeCount planes (rows of 4) that has all count points
    // (rows of width 3 or 4) outside, or kNotCulled.
    Index (*firstCullingPlane)(const double* planes, Index planeCount, const double* points, Index count,
                               Index width, double limit);
    // Fills job.verdicts[begin, end).
    void (*cullBoxes)(const BoxJob& job, Index begin, Index end);
    // Fills job.verdicts[begin, end), for tables of fewer than kSimdMinPoints points.
    void (*cullTables)(const TableJob& job, Index begin, Index end);
    // The first row after row (at most count) whose parent is not in [row,
    // itself): every row before it is a descendant of row (tree_walk.hpp).
    // Chosen with cullBoxes, whose walk over a hierarchy it serves.
    Index (*subtreeEnd)(const Index* parents, Index count, Index row);
};

// The reference for boxes and for tables, one at a time (kernels_scalar.cpp).
void cullBoxesOneByOne(const BoxJob& job, Index begin, Index end);
Index subtreeEndOneByOne(const Index* parents, Index count, Index row, Index from);
void cullTablesOneByOne(const TableJob& job, Index begin, Index end);

// Whether any of a box's 8 corners is inside a plane, exact for every input,
// and the reference verdict of one box (kernels_scalar.cpp).
bool boxInside(const double* plane, const double* low, const double* high, double limit);
Index exactBoxVerdict(const BoxJob& job, Index box);

extern const Kernel kScalarKernel;
#if defined(__x86_64__)
extern const Kernel kSse2Kernel;
extern const Kernel kAvx2Kernel;
extern const Kernel kAvx512Kernel;
#endif

}  // namespace planesieve_kernels

#endif
