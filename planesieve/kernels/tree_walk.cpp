// The hierarchical culling walk (tree_walk.hpp says why it is exact).
#include "tree_walk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace planesieve_kernels {

namespace {

using PlaneSet = std::uint64_t;

PlaneSet planeBit(Index plane) {
    return PlaneSet(1) << plane;
}

// The planes before plane (all planes when plane is kMostWalkedPlanes).
PlaneSet planesBefore(Index plane) {
    return plane >= kMostWalkedPlanes ? ~PlaneSet(0) : planeBit(plane) - 1;
}

// The larger (smaller) of two products, a NaN skipped when the other is a
// number, as the reference takes them.
inline double largerNumber(double p, double q) {
    return (q > p || std::isnan(p)) ? q : p;
}

enum class Side { kStraddles, kOutside, kInside };

// Where a subtree box lies against one plane: outside it (every box below
// has every corner outside), wholly inside it (every corner of every box
// below inside; only for a finite plane, maskable), or neither known.
Side subtreeSide(const double* plane, const double* low, const double* high, double limit, bool maskable) {
    double products[2][3];
    for (int axis = 0; axis < 3; ++axis) {
        products[0][axis] = plane[axis] * low[axis];
        products[1][axis] = plane[axis] * high[axis];
    }
    const double largest = ((largerNumber(products[0][0], products[1][0]) +
                             largerNumber(products[0][1], products[1][1])) +
                            largerNumber(products[0][2], products[1][2])) +
                           plane[3];
    if (largest < limit) {
        return Side::kOutside;
    }
    if (!maskable) {
        return Side::kStraddles;
    }
    double smaller[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double p = products[0][axis], q = products[1][axis];
        if (std::isnan(p) || std::isnan(q)) {
            return Side::kStraddles;
        }
        smaller[axis] = q < p ? q : p;
    }
    const double smallest = ((smaller[0] + smaller[1]) + smaller[2]) + plane[3];
    return smallest >= limit ? Side::kInside : Side::kStraddles;
}

// Where the walk writes: every row's verdict, or the rows not culled.
struct VerdictSink {
    Index* verdicts;

    void row(Index n, Index verdict) { verdicts[n] = verdict; }
    void run(Index begin, Index end, Index verdict) { std::fill(verdicts + begin, verdicts + end, verdict); }
};

struct VisibleSink {
    Index* rows;
    Index count;

    void row(Index n, Index verdict) {
        rows[count] = n;
        count += verdict == kNotCulled;
    }
    void run(Index begin, Index end, Index verdict) {
        if (verdict == kNotCulled) {
            for (Index n = begin; n < end; ++n) {
                rows[count++] = n;
            }
        }
    }
};

class Walk {
public:
    Walk(const TreeJob& job, const Kernel& kernel) : job_(job), kernel_(kernel) {
        const bool finiteLimit = job.limit > -std::numeric_limits<double>::infinity();
        maskable_ = 0;
        for (Index i = 0; i < job.planeCount; ++i) {
            const double* const plane = job.planes + 4 * i;
            const bool finite = std::isfinite(plane[0]) && std::isfinite(plane[1]) && std::isfinite(plane[2]) &&
                                std::isfinite(plane[3]);
            maskable_ |= (finite && finiteLimit) ? planeBit(i) : 0;
        }
    }

    template <class Sink>
    Index run(WalkFrame* frames, Sink& sink) const {
        const Index count = job_.count;
        const Index planeCount = job_.planeCount;
        Index depth = 0;
        frames[0] = {-1, planesBefore(planeCount), planeCount};
        for (Index n = 0; n < count;) {
            const Index parent = job_.parents[n];
            if (static_cast<std::uint64_t>(parent) + 1 > static_cast<std::uint64_t>(n)) {
                return n;
            }
            while (frames[depth].row > parent) {
                --depth;
            }
            WalkFrame frame = frames[depth];
            // A row whose subtree is itself (the next row is not its child)
            // is settled by its own box: its subtree box is the same box.
            if (n + 1 == count || job_.parents[n + 1] != n) {
                sink.row(n, ownVerdict(n, frame));
                ++n;
                continue;
            }
            narrow(n, frame);
            if (frame.planes == 0) {
                const Index end = kernel_.subtreeEnd(job_.parents, count, n);
                sink.run(n, end, verdictOf(frame.bound));
                n = end;
                continue;
            }
            sink.row(n, ownVerdict(n, frame));
            frame.row = n;
            frames[++depth] = frame;
            ++n;
        }
        return count;
    }

private:
    Index verdictOf(Index bound) const { return bound == job_.planeCount ? kNotCulled : bound; }

    // The frame below row n: its subtree box against the planes still to
    // test, in order, up to the first it lies outside of.
    void narrow(Index n, WalkFrame& frame) const {
        const double* const low = job_.subtreeLows + n * job_.subtreeLowWidth;
        const double* const high = job_.subtreeHighs + n * job_.subtreeHighWidth;
        for (PlaneSet left = frame.planes; left != 0; left &= left - 1) {
            const Index i = __builtin_ctzll(left);
            const Side side = subtreeSide(job_.planes + 4 * i, low, high, job_.limit, (maskable_ >> i) & 1);
            if (side == Side::kOutside) {
                frame.bound = i;
                frame.planes &= planesBefore(i);
                return;
            }
            if (side == Side::kInside) {
                frame.planes &= ~planeBit(i);
            }
        }
    }

    // Row n's own verdict: the first plane still to test that it is outside
    // of, else the plane that its subtree is outside of, if any.
    Index ownVerdict(Index n, const WalkFrame& frame) const {
        const double* const low = job_.lows + n * job_.lowWidth;
        const double* const high = job_.highs + n * job_.highWidth;
        for (PlaneSet left = frame.planes; left != 0; left &= left - 1) {
            const Index i = __builtin_ctzll(left);
            if (!boxInside(job_.planes + 4 * i, low, high, job_.limit)) {
                return i;
            }
        }
        return verdictOf(frame.bound);
    }

    const TreeJob& job_;
    const Kernel& kernel_;
    PlaneSet maskable_;
};

}  // namespace

bool walkable(const TreeJob& job) {
    return job.planeCount <= kMostWalkedPlanes && !std::isnan(job.limit);
}

Index cullTreeWalk(const TreeJob& job, const Kernel& kernel, WalkFrame* frames, Index* verdicts) {
    VerdictSink sink = {verdicts};
    return Walk(job, kernel).run(frames, sink);
}

Index visibleRowsWalk(const TreeJob& job, const Kernel& kernel, WalkFrame* frames, Index* rows, Index& visible) {
    VisibleSink sink = {rows, 0};
    const Index end = Walk(job, kernel).run(frames, sink);
    visible = sink.count;
    return end;
}

}  // namespace planesieve_kernels
