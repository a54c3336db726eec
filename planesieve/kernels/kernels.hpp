// The kernels of culling and picking: one portable scalar kernel, which is
// the reference, and SIMD kernels for x86-64 (SSE2, AVX2, AVX-512F) in files
// of their own, each built for its target with per-function target
// attributes and chosen once at import. Every kernel gives the same verdicts
// and ray entries as the reference: the same operations in the same order,
// never fused.
#ifndef KESTREL_PLANESIEVE_KERNELS_HPP
#define KESTREL_PLANESIEVE_KERNELS_HPP

#include "../../common/kernels/kernel_step.hpp"
#include "../../common/kernels/scratch.hpp"

#include <algorithm>
#include <cmath>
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

// Picking: where a ray (origin + t * direction) first enters each of a
// table of boxes. The ray's terms are worked out once a ray: the
// reciprocals of its direction's components, and the axes it runs parallel
// to, those whose reciprocal is infinite (a component of +-0, or one so
// small that its reciprocal overflows). tMin and tMax are numbers, tMin at
// most tMax.
struct RayTerms {
    double origin[3];
    double reciprocal[3];
    unsigned parallel;  // bit k: axis k is parallel
    double tMin;
    double tMax;
};

RayTerms rayTerms(const double* origin, const double* direction, double tMin, double tMax);

constexpr double kMissed = std::numeric_limits<double>::infinity();

// The reference entry of one box (rows of 3 or 4 values, the first three
// read): +inf (missed) when a coordinate is NaN; on each axis lo and hi the
// smaller and larger of the box's two coordinates; a parallel axis misses
// the box when the origin is outside [lo, hi] and sets no limit otherwise;
// another gives (lo - o) * r and (hi - o) * r, the smaller a near and the
// larger a far limit; the entry is near = max(tMin, the near limits) when
// near <= far = min(tMax, the far limits), else +inf.
inline double rayEntry(const RayTerms& ray, const double* low, const double* high) {
    // Not near and far, which windows.h defines away.
    double tNear = ray.tMin, tFar = ray.tMax;
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis) {
        const double l = low[axis], h = high[axis];
        if (std::isnan(l) || std::isnan(h)) {
            return kMissed;
        }
        const double lo = h < l ? h : l, hi = h < l ? l : h;
        const double o = ray.origin[axis];
        if ((ray.parallel >> axis) & 1) {
            inside = inside && !(o < lo) && !(o > hi);
            continue;
        }
        const double t1 = (lo - o) * ray.reciprocal[axis], t2 = (hi - o) * ray.reciprocal[axis];
        tNear = std::max(tNear, std::min(t1, t2));
        tFar = std::min(tFar, std::max(t1, t2));
    }
    return inside && tNear <= tFar ? tNear : kMissed;
}

// Boxes begin to end of a table (rows of 3 or 4 values, the first three
// read): entries[n] is box n's entry.
struct RayJob {
    RayTerms ray;
    const double* lows;
    Index lowWidth;
    const double* highs;
    Index highWidth;
    double* entries;
};

// A hierarchy of boxes, as the walks over one read it: parents[n] is -1 or
// an earlier row (checked as a walk reads it), box n is row n of lows and
// highs, and the box around its subtree row n of subtreeLows and
// subtreeHighs (3 or 4 values a row each).
struct HierarchyBoxes {
    const Index* parents;
    Index count;
    const double* lows;
    Index lowWidth;
    const double* highs;
    Index highWidth;
    const double* subtreeLows;
    Index subtreeLowWidth;
    const double* subtreeHighs;
    Index subtreeHighWidth;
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
    // Fills job.entries[begin, end).
    void (*rayBoxes)(const RayJob& job, Index begin, Index end);
};

// The reference for boxes and for tables, one at a time (kernels_scalar.cpp).
void cullBoxesOneByOne(const BoxJob& job, Index begin, Index end);
Index subtreeEndOneByOne(const Index* parents, Index count, Index row, Index from);
void cullTablesOneByOne(const TableJob& job, Index begin, Index end);
void rayBoxesOneByOne(const RayJob& job, Index begin, Index end);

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
