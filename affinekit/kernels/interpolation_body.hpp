// The body of every SIMD interpolation kernel: the spherical kinds
// (quaternion, normal) for V::kLanes interpolators side by side, one a lane,
// each value the very operation the reference (interpolation.hpp, with the
// circular functions of circular.hpp) performs in the same order, so that
// every lane holds the reference's bits. Each lane's bracket is found as the
// reference finds it; a block in which an interpolator does not fall between
// two keys, or a vector's squared length is not a normal number (the
// reference rescales it first), is left to the reference whole. The other
// kinds run on the reference: their blends are a few operations on rows the
// search has just read, and cost what the search costs.
//
// The lane type V is node_body.hpp's. Included by a kernel file inside its
// own anonymous namespace, after KERNEL_TARGET (as circular_lanes.hpp is,
// here).

using affinekit::Bracket;
using affinekit::Interpolation;
using affinekit::InterpolationJob;
using affinekit::kNormalComponents;
using affinekit::kQuaternionComponents;
using affinekit::kStraightBlendAbove;
using affinekit::ValueRows;

#include "circular_lanes.hpp"

template <class V, std::size_t N>
struct LaneVector {
    typename V::Reg c[N];
};

template <class V, std::size_t N>
KERNEL_TARGET KESTREL_INLINE_STEP typename V::Reg laneDot(const LaneVector<V, N>& a, const LaneVector<V, N>& b) {
    typename V::Reg sum = V::mul(a.c[0], b.c[0]);
    for (std::size_t i = 1; i < N; ++i) {
        sum = V::add(sum, V::mul(a.c[i], b.c[i]));
    }
    return sum;
}

// v made unit length; inRange cleared in the lanes whose squared length is
// not a normal number (NaN included), which the reference scales first.
template <class V, std::size_t N>
KERNEL_TARGET KESTREL_INLINE_STEP void laneUnit(LaneVector<V, N>& v, typename V::Mask& inRange) {
    const typename V::Reg squared = laneDot(v, v);
    const auto belowNormal = V::less(squared, V::broadcast(DBL_MIN));
    const auto aboveFinite = V::less(V::broadcast(DBL_MAX), squared);
    inRange = V::both(inRange, V::butNot(V::butNot(V::equal(squared, squared), belowNormal), aboveFinite));
    const typename V::Reg length = V::sqrt(squared);
    for (std::size_t i = 0; i < N; ++i) {
        v.c[i] = V::div(v.c[i], length);
    }
}

// interpolation.hpp's sphericalBlend, every lane taking its branch.
template <class V, std::size_t N>
KERNEL_TARGET KESTREL_INLINE_STEP void laneSphericalBlend(const LaneVector<V, N>& u0, const LaneVector<V, N>& u1,
                                                          typename V::Reg c, typename V::Reg t,
                                                          LaneVector<V, N>& r, typename V::Mask& inRange) {
    using Reg = typename V::Reg;
    const Reg one = V::broadcast(1.0);
    const Reg minusOne = V::broadcast(-1.0);
    const auto straight = V::less(V::broadcast(kStraightBlendAbove), c);
    const Reg cosine = V::select(V::less(c, minusOne), minusOne, c);
    Reg arc;
    arcCosineOf<V>(cosine, arc);
    const Reg sine = V::sqrt(V::mul(V::sub(one, cosine), V::add(one, cosine)));
    Reg partialSine, partialCosine;
    sineAndCosineOf<V>(V::mul(t, arc), partialSine, partialCosine);
    const Reg spherical1 = V::div(partialSine, sine);
    const Reg spherical0 = V::sub(partialCosine, V::mul(cosine, spherical1));
    const Reg weight0 = V::select(straight, V::sub(one, t), spherical0);
    const Reg weight1 = V::select(straight, t, spherical1);
    for (std::size_t i = 0; i < N; ++i) {
        r.c[i] = V::add(V::mul(weight0, u0.c[i]), V::mul(weight1, u1.c[i]));
    }
    laneUnit(r, inRange);
}

// Interpolators k to k + kLanes - 1 of the job, or false (nothing written)
// when the block is the reference's.
template <class V, Interpolation Kind, std::size_t N>
KERNEL_TARGET KESTREL_INLINE_STEP bool sphericalBlock(const InterpolationJob& job, Index k, const Bracket* shared) {
    constexpr int kLanes = V::kLanes;
    Index from[kLanes], to[kLanes];
    double t[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        const Index m = job.interpolator(k + l);
        const Bracket at = shared != nullptr ? *shared : job.bracketFor(m);
        if (at.place != Bracket::Place::Between) {
            return false;
        }
        const ValueRows rows = job.rowsOf(m);
        from[l] = rows.row(at.key) - job.values;
        to[l] = rows.row(at.key + 1) - job.values;
        t[l] = at.t;
    }
    LaneVector<V, N> u0, u1, r;
    for (std::size_t i = 0; i < N; ++i) {
        u0.c[i] = V::gather(job.values + i, from);
        u1.c[i] = V::gather(job.values + i, to);
    }
    typename V::Mask inRange = V::all();
    laneUnit(u0, inRange);
    laneUnit(u1, inRange);
    typename V::Reg c = laneDot(u0, u1);
    if constexpr (Kind == Interpolation::Quaternion) {
        const auto longer = V::less(c, V::broadcast(0.0));
        for (std::size_t i = 0; i < N; ++i) {
            u1.c[i] = V::select(longer, V::negate(u1.c[i]), u1.c[i]);
        }
        c = V::select(longer, V::negate(c), c);
    }
    laneSphericalBlend(u0, u1, c, V::load(t), r, inRange);
    if (V::bits(inRange) != V::bits(V::all())) {
        return false;
    }
    double results[N][kLanes];
    for (std::size_t i = 0; i < N; ++i) {
        V::store(results[i], r.c[i]);
    }
    for (int l = 0; l < kLanes; ++l) {
        double* const out = job.out + job.interpolator(k + l) * static_cast<Index>(N);
        for (std::size_t i = 0; i < N; ++i) {
            out[i] = results[i][l];
        }
    }
    return true;
}

template <class V, Interpolation Kind, std::size_t N>
KERNEL_TARGET void sphericalLanesOf(const InterpolationJob& job) {
    if (job.count == 0) {
        return;
    }
    constexpr Index kWidth = static_cast<Index>(N);
    Bracket at;
    const Bracket* const shared = affinekit::sharedBracket(job, at);
    Index k = 0;
    for (; k + V::kLanes <= job.count; k += V::kLanes) {
        if (!sphericalBlock<V, Kind, N>(job, k, shared)) {
            for (int l = 0; l < V::kLanes; ++l) {
                affinekit::interpolateOne<Kind>(job, job.interpolator(k + l), shared, kWidth);
            }
        }
    }
    for (; k < job.count; ++k) {
        affinekit::interpolateOne<Kind>(job, job.interpolator(k), shared, kWidth);
    }
}

template <class V>
KERNEL_TARGET void interpolationOf(const InterpolationJob& job) {
    switch (job.kind) {
        case Interpolation::Quaternion:
            return sphericalLanesOf<V, Interpolation::Quaternion, kQuaternionComponents>(job);
        case Interpolation::Normal:
            return sphericalLanesOf<V, Interpolation::Normal, kNormalComponents>(job);
        default:
            return affinekit::interpolateRows(job);
    }
}
