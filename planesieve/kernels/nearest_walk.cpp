// nearestBox's walk (nearest_walk.hpp says why it is exact).
#include "nearest_walk.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace planesieve_kernels {

namespace {

bool hasNan(const double* low, const double* high) {
    return std::isnan(low[0]) || std::isnan(low[1]) || std::isnan(low[2]) || std::isnan(high[0]) ||
           std::isnan(high[1]) || std::isnan(high[2]);
}

// No box below row n is entered before this: the ray's entry into the
// subtree box, or -inf when the box has a NaN coordinate (and bounds nothing).
double subtreeBound(const NearestJob& job, Index n) {
    const double* const low = job.subtreeLows + n * job.subtreeLowWidth;
    const double* const high = job.subtreeHighs + n * job.subtreeHighWidth;
    if (hasNan(low, high)) {
        return -std::numeric_limits<double>::infinity();
    }
    return rayEntry(job.ray, low, high);
}

}  // namespace

Index nearestBoxWalk(const NearestJob& job, const Kernel& kernel, NearestBox& nearest) {
    const Index count = job.count;
    nearest = {-1, kMissed};
    for (Index n = 0; n < count;) {
        if (static_cast<std::uint64_t>(job.parents[n]) + 1 > static_cast<std::uint64_t>(n)) {
            return n;  // not -1 or an earlier row
        }
        // A row whose next row is not its child is settled by its own box.
        const bool parentOfNext = n + 1 < count && job.parents[n + 1] == n;
        if (parentOfNext && !(subtreeBound(job, n) < nearest.entry)) {
            n = kernel.subtreeEnd(job.parents, count, n);
            continue;
        }
        const double entry = rayEntry(job.ray, job.lows + n * job.lowWidth, job.highs + n * job.highWidth);
        if (entry < nearest.entry) {
            nearest = {n, entry};
        }
        ++n;
    }
    return count;
}

}  // namespace planesieve_kernels
