// The portable scalar kernel: the reference every SIMD kernel is held to.
#include "kernels.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>

namespace planesieve_kernels {

namespace {

Index firstCullingPlaneScalar(const double* planes, Index planeCount, const double* points, Index count,
                              Index width, double limit) {
    return firstCullingPlaneOfPoints(planes, planeCount, points, count, width, limit);
}

// The larger of two products, a NaN one skipped when the other is a number.
inline double largerNumber(double p, double q) {
    return (q > p || std::isnan(p)) ? q : p;
}

// Whether any of the box's 8 corners is inside the plane, each evaluated as
// a point is.
bool anyCornerInside(const double* plane, const double* low, const double* high, double limit) {
    for (const double x : {low[0], high[0]}) {
        for (const double y : {low[1], high[1]}) {
            for (const double z : {low[2], high[2]}) {
                if (planeValue(plane, x, y, z) >= limit) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

// One plane against one box, deciding as its 8 corners would.
//
// A corner's value is ((a*x + b*y) + c*z) + d with x one of low and high,
// and so for y and z. Rounded addition is monotone wherever it is not NaN,
// so among the corners whose value is not NaN, the largest is the one that
// takes, term by term, the larger product (a NaN product makes a corner NaN,
// so it is skipped): v below. When v is not NaN, some corner is inside
// exactly when v >= limit. When v is NaN, either a term or d is NaN for
// every corner (all are outside), or +inf met -inf on the way: the -inf side
// was a largest term or partial sum, so every corner whose value is not NaN
// is -inf, and it is inside only for a limit of -inf (an infinite
// tolerance). That one case is decided corner by corner.
bool boxInside(const double* plane, const double* low, const double* high, double limit) {
    const double px = largerNumber(plane[0] * low[0], plane[0] * high[0]);
    const double py = largerNumber(plane[1] * low[1], plane[1] * high[1]);
    const double pz = largerNumber(plane[2] * low[2], plane[2] * high[2]);
    const double v = ((px + py) + pz) + plane[3];
    if (!std::isnan(v)) {
        return v >= limit;
    }
    return limit == -std::numeric_limits<double>::infinity() &&
           anyCornerInside(plane, low, high, limit);
}

Index exactBoxVerdict(const BoxJob& job, Index box) {
    const double* const low = job.lows + box * job.lowWidth;
    const double* const high = job.highs + box * job.highWidth;
    const double* plane = job.planes;
    for (Index i = 0; i < job.planeCount; ++i, plane += 4) {
        if (!boxInside(plane, low, high, job.limit)) {
            return i;
        }
    }
    return kNotCulled;
}

namespace {

// Doubles in order as unsigned integers (-0.0 just below +0.0), and back.
std::uint64_t orderKey(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
    return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

double ofOrderKey(std::uint64_t key) {
    constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
    const std::uint64_t bits = (key & kSign) != 0 ? key & ~kSign : ~key;
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The least double s with s + offset >= limit, for a finite offset and a
// limit that is not NaN. It is limit - offset or a neighbour of it in most
// cases, tried first; otherwise (an offset far larger than the limit, or a
// sum that overflows) it is searched for from there: steps that double
// until the threshold is passed, then halving.
double offsetThreshold(double offset, double limit) {
    const auto passes = [&](std::uint64_t key) { return ofOrderKey(key) + offset >= limit; };
    // s + 0 is s (or +0 for -0, which compares the same); -inf passes all.
    if (offset == 0.0 || limit == -std::numeric_limits<double>::infinity()) {
        return limit;
    }
    // failing < threshold <= passing; -inf fails and +inf passes.
    std::uint64_t failing = orderKey(-std::numeric_limits<double>::infinity());
    std::uint64_t passing = orderKey(std::numeric_limits<double>::infinity());
    const std::uint64_t guess = orderKey(limit - offset);
    if (passes(guess)) {
        passing = guess;
        for (std::uint64_t step = 1; step <= (passing - failing) / 2; step *= 2) {
            if (!passes(passing - step)) {
                failing = passing - step;
                break;
            }
            passing -= step;
        }
    } else {
        failing = guess;
        for (std::uint64_t step = 1; step <= (passing - failing) / 2; step *= 2) {
            if (passes(failing + step)) {
                passing = failing + step;
                break;
            }
            failing += step;
        }
    }
    while (passing - failing > 1) {
        const std::uint64_t middle = failing + (passing - failing) / 2;
        (passes(middle) ? passing : failing) = middle;
    }
    return ofOrderKey(passing);
}

PlaneTerms planeTerms(const double* plane, double limit) {
    const unsigned sides = (plane[0] >= 0.0 ? 1u : 0u) | (plane[1] >= 0.0 ? 2u : 0u) | (plane[2] >= 0.0 ? 4u : 0u);
    return {offsetThreshold(plane[3], limit), sides};
}

}  // namespace

CallTerms::CallTerms(const double* planes, Index planeCount, double limit) {
    PlaneTerms* terms = onStack_;
    if (planeCount > kOnStack) {
        if (!onHeap_.allocate(static_cast<std::size_t>(planeCount))) {
            return;
        }
        terms = onHeap_.get();
    }
    for (Index i = 0; i < planeCount; ++i) {
        if (!std::isfinite(planes[4 * i + 3])) {
            return;
        }
        terms[i] = planeTerms(planes + 4 * i, limit);
    }
    terms_ = terms;
}

void cullBoxesOneByOne(const BoxJob& job, Index begin, Index end) {
    for (Index box = begin; box < end; ++box) {
        job.verdicts[box] = exactBoxVerdict(job, box);
    }
}

void cullTablesOneByOne(const TableJob& job, Index begin, Index end) {
    const Index tableValues = job.pointCount * job.width;
    for (Index n = begin; n < end; ++n) {
        job.verdicts[n] = firstCullingPlaneOfPoints(job.planes, job.planeCount, job.values + n * tableValues,
                                                    job.pointCount, job.width, job.limit);
    }
}

RayTerms rayTerms(const double* origin, const double* direction, double tMin, double tMax) {
    RayTerms ray;
    ray.parallel = 0;
    for (int axis = 0; axis < 3; ++axis) {
        ray.origin[axis] = origin[axis];
        ray.reciprocal[axis] = 1.0 / direction[axis];
        ray.parallel |= std::isinf(ray.reciprocal[axis]) ? 1u << axis : 0u;
    }
    ray.tMin = tMin;
    ray.tMax = tMax;
    return ray;
}

void rayBoxesOneByOne(const RayJob& job, Index begin, Index end) {
    for (Index box = begin; box < end; ++box) {
        job.entries[box] = rayEntry(job.ray, job.lows + box * job.lowWidth, job.highs + box * job.highWidth);
    }
}

namespace {

// Whether row k's parent is in [row, k): as unsigned differences from row,
// one comparison (a parent below row wraps round to a huge one).
inline bool insideSubtree(const Index* parents, Index row, Index k) {
    return static_cast<std::uint64_t>(parents[k]) - static_cast<std::uint64_t>(row) <
           static_cast<std::uint64_t>(k - row);
}

}  // namespace

// Rows from on, one at a time.
Index subtreeEndOneByOne(const Index* parents, Index count, Index row, Index from) {
    Index k = from;
    while (k < count && insideSubtree(parents, row, k)) {
        ++k;
    }
    return k;
}

namespace {

// Eight rows a step, their tests combined without a branch.
constexpr Index kEndStep = 8;

Index subtreeEndScalar(const Index* parents, Index count, Index row) {
    Index k = row + 1;
    for (; k + kEndStep <= count; k += kEndStep) {
        bool all = true;
        for (Index t = 0; t < kEndStep; ++t) {
            all &= insideSubtree(parents, row, k + t);
        }
        if (!all) {
            break;
        }
    }
    return subtreeEndOneByOne(parents, count, row, k);
}

}  // namespace

const Kernel kScalarKernel = {"scalar",         firstCullingPlaneScalar, cullBoxesOneByOne, cullTablesOneByOne,
                              subtreeEndScalar, rayBoxesOneByOne};

}  // namespace planesieve_kernels
