// The picking body of every SIMD kernel, written once over the lane type of
// kernel_body.hpp (included after it, in the same anonymous namespace),
// which also gives
//
//   sub, min (the x86 min: the second operand when either is NaN);
//   atMost(v, limit) and ordered(a, b) (neither NaN) as Lanes;
//   choose(Lanes, a, b): a in the lanes given, b elsewhere;
//   store(to, Reg): kLanes doubles.
//
// One box a lane, as rayEntry decides it: the same rounded differences and
// products, so that each limit is the reference's value. The smaller and
// larger of (l - o) * r and (h - o) * r are those of (lo - o) * r and
// (hi - o) * r, {l, h} being {lo, hi}; the maxima and minima that follow
// take no NaN in a lane that counts, since a NaN limit needs a NaN
// coordinate (o is finite, r finite and not zero), and such a lane is
// missed whatever its limits. Zeros may come out with either sign.

// A ray's terms in registers.
template <class V>
struct RayInRegisters {
    typename V::Reg origin[3], reciprocal[3], tMin, tMax, missed;

    KERNEL_TARGET explicit RayInRegisters(const RayTerms& ray)
        : origin{V::broadcast(ray.origin[0]), V::broadcast(ray.origin[1]), V::broadcast(ray.origin[2])},
          reciprocal{V::broadcast(ray.reciprocal[0]), V::broadcast(ray.reciprocal[1]),
                     V::broadcast(ray.reciprocal[2])},
          tMin(V::broadcast(ray.tMin)),
          tMax(V::broadcast(ray.tMax)),
          missed(V::broadcast(kMissed)) {}
};

// The entries of kLanes boxes, Parallel being the ray's parallel axes (a
// constant, so that no lane pays for a test it does not need).
template <class V, unsigned Parallel, int LowWidth, int HighWidth>
KERNEL_TARGET KESTREL_INLINE_STEP typename V::Reg laneEntries(const RayInRegisters<V>& ray, const double* lows,
                                                              const double* highs) {
    using Reg = typename V::Reg;
    Reg low[3], high[3];
    V::template load<LowWidth>(lows, low[0], low[1], low[2]);
    V::template load<HighWidth>(highs, high[0], high[1], high[2]);
    Reg tNear = ray.tMin, tFar = ray.tMax;
    typename V::Lanes hit = V::all();
    for (int axis = 0; axis < 3; ++axis) {
        const Reg o = ray.origin[axis];
        if ((Parallel >> axis) & 1) {
            // Inside the slab: the smaller coordinate at most the origin, the larger at least.
            hit = V::both(hit, V::both(V::ordered(low[axis], high[axis]),
                                       V::both(V::atMost(V::min(low[axis], high[axis]), o),
                                               V::atLeast(V::max(low[axis], high[axis]), o))));
            continue;
        }
        const Reg t1 = V::mul(V::sub(low[axis], o), ray.reciprocal[axis]);
        const Reg t2 = V::mul(V::sub(high[axis], o), ray.reciprocal[axis]);
        hit = V::both(hit, V::ordered(t1, t2));
        tNear = V::max(tNear, V::min(t1, t2));
        tFar = V::min(tFar, V::max(t1, t2));
    }
    return V::choose(V::both(hit, V::atMost(tNear, tFar)), tNear, ray.missed);
}

template <class V, unsigned Parallel, int LowWidth, int HighWidth>
KERNEL_TARGET void rayBoxesOf(const RayJob& job, Index begin, Index end) {
    const RayInRegisters<V> ray(job.ray);
    // The first rows one by one, up to where the lows' rows meet a cache
    // line (rowsBeforeLine): numpy's tables start alike, so that the
    // highs' usually do too (AVX-512, 10^4 boxes of numpy 1.16's tables,
    // 16 bytes past a line: 0.90 against 1.00 ns a box).
    Index box = begin + rowsBeforeLine<LowWidth>(job.lows + begin * LowWidth, end - begin);
    rayBoxesOneByOne(job, begin, box);
    for (; box + V::kLanes <= end; box += V::kLanes) {
        V::store(job.entries + box, laneEntries<V, Parallel, LowWidth, HighWidth>(ray, job.lows + box * LowWidth,
                                                                                  job.highs + box * HighWidth));
    }
    rayBoxesOneByOne(job, box, end);
}

template <class V, int LowWidth, int HighWidth>
KERNEL_TARGET void rayBoxesOfWidths(const RayJob& job, Index begin, Index end) {
    switch (job.ray.parallel) {
        case 0: rayBoxesOf<V, 0, LowWidth, HighWidth>(job, begin, end); return;
        case 1: rayBoxesOf<V, 1, LowWidth, HighWidth>(job, begin, end); return;
        case 2: rayBoxesOf<V, 2, LowWidth, HighWidth>(job, begin, end); return;
        case 3: rayBoxesOf<V, 3, LowWidth, HighWidth>(job, begin, end); return;
        case 4: rayBoxesOf<V, 4, LowWidth, HighWidth>(job, begin, end); return;
        case 5: rayBoxesOf<V, 5, LowWidth, HighWidth>(job, begin, end); return;
        case 6: rayBoxesOf<V, 6, LowWidth, HighWidth>(job, begin, end); return;
        default: rayBoxesOf<V, 7, LowWidth, HighWidth>(job, begin, end); return;
    }
}

template <class V>
KERNEL_TARGET void rayBoxesSimd(const RayJob& job, Index begin, Index end) {
    if (job.lowWidth == 3) {
        if (job.highWidth == 3) {
            rayBoxesOfWidths<V, 3, 3>(job, begin, end);
        } else {
            rayBoxesOfWidths<V, 3, 4>(job, begin, end);
        }
    } else if (job.highWidth == 3) {
        rayBoxesOfWidths<V, 4, 3>(job, begin, end);
    } else {
        rayBoxesOfWidths<V, 4, 4>(job, begin, end);
    }
}
