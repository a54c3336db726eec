// The body of every SIMD interpolation kernel: the spherical kinds
// (quaternion, normal) for V::kLanes interpolators side by side, one a lane,
// each value the very operation the reference (interpolation.hpp, with the
// circular functions of circular.hpp) performs in the same order, so that
// every lane holds the reference's bits. Each lane's bracket is found as the
// reference finds it; an interpolator that does not fall between two keys,
// or one with a vector whose squared length is not a normal number (the
// reference rescales it first), is left to the reference. The other
// kinds run on the reference: their blends are a few operations on rows the
// search has just read, and cost what the search costs. The conversions of
// tables of rotations to quaternions and back run on the same lanes.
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

// Two registers of V as one of twice the lanes: two blocks' chains of
// dependent operations (the arc cosine's polynomial above all) interleaved,
// where one block's alone would leave the core waiting on each step.
template <class V>
struct Paired {
    static constexpr int kLanes = 2 * V::kLanes;
    struct Reg {
        typename V::Reg low, high;
    };
    struct Mask {
        typename V::Mask low, high;
    };
    KERNEL_TARGET static Reg broadcast(double value) {
        const typename V::Reg r = V::broadcast(value);
        return {r, r};
    }
    KERNEL_TARGET static Reg load(const double* values) { return {V::load(values), V::load(values + V::kLanes)}; }
    KERNEL_TARGET static void store(double* values, const Reg& r) {
        V::store(values, r.low);
        V::store(values + V::kLanes, r.high);
    }
    KERNEL_TARGET static Reg gather(const double* base, const Index* offsets) {
        return {V::gather(base, offsets), V::gather(base, offsets + V::kLanes)};
    }
    KERNEL_TARGET static Reg add(const Reg& a, const Reg& b) { return {V::add(a.low, b.low), V::add(a.high, b.high)}; }
    KERNEL_TARGET static Reg sub(const Reg& a, const Reg& b) { return {V::sub(a.low, b.low), V::sub(a.high, b.high)}; }
    KERNEL_TARGET static Reg mul(const Reg& a, const Reg& b) { return {V::mul(a.low, b.low), V::mul(a.high, b.high)}; }
    KERNEL_TARGET static Reg div(const Reg& a, const Reg& b) { return {V::div(a.low, b.low), V::div(a.high, b.high)}; }
    KERNEL_TARGET static Reg sqrt(const Reg& a) { return {V::sqrt(a.low), V::sqrt(a.high)}; }
    KERNEL_TARGET static Reg negate(const Reg& a) { return {V::negate(a.low), V::negate(a.high)}; }
    KERNEL_TARGET static Mask less(const Reg& a, const Reg& b) {
        return {V::less(a.low, b.low), V::less(a.high, b.high)};
    }
    KERNEL_TARGET static Mask equal(const Reg& a, const Reg& b) {
        return {V::equal(a.low, b.low), V::equal(a.high, b.high)};
    }
    KERNEL_TARGET static Mask both(const Mask& a, const Mask& b) {
        return {V::both(a.low, b.low), V::both(a.high, b.high)};
    }
    KERNEL_TARGET static Mask either(const Mask& a, const Mask& b) {
        return {V::either(a.low, b.low), V::either(a.high, b.high)};
    }
    KERNEL_TARGET static Mask butNot(const Mask& a, const Mask& b) {
        return {V::butNot(a.low, b.low), V::butNot(a.high, b.high)};
    }
    KERNEL_TARGET static Mask all() { return {V::all(), V::all()}; }
    KERNEL_TARGET static unsigned bits(const Mask& m) { return V::bits(m.low) | V::bits(m.high) << V::kLanes; }
    KERNEL_TARGET static Reg select(const Mask& m, const Reg& a, const Reg& b) {
        return {V::select(m.low, a.low, b.low), V::select(m.high, a.high, b.high)};
    }
};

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

// a with its sign flipped where negative.
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP typename V::Reg laneMagnitude(typename V::Reg a) {
    return V::select(V::less(a, V::broadcast(0.0)), V::negate(a), a);
}

// rotationsToQuaternions' statement (quaternions.hpp) for each lane's
// rotation (x, y, z, a). Left to the reference (inRange cleared): an angle
// of a full turn or more (its remainder is the C library's), or NaN, and an
// axis whose squared length is not a normal number, unless the angle is no
// rotation. An angle below a full turn needs no reduction beyond the
// statement's.
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void laneRotationQuaternion(const LaneVector<V, 4>& rotation, LaneVector<V, 4>& q,
                                                              typename V::Mask& inRange) {
    using Reg = typename V::Reg;
    const Reg magnitude = laneMagnitude<V>(rotation.c[3]);
    const auto none = V::less(magnitude, V::broadcast(affinekit::kNoRotationThreshold));
    LaneVector<V, 3> axis = {{rotation.c[0], rotation.c[1], rotation.c[2]}};
    typename V::Mask axisInRange = V::all();
    laneUnit(axis, axisInRange);
    inRange = V::both(inRange, V::both(V::less(magnitude, V::broadcast(affinekit::kFullTurn)),
                                       V::either(axisInRange, none)));
    Reg sine, cosine;
    sineAndCosineOf<V>(V::mul(rotation.c[3], V::broadcast(0.5)), sine, cosine);
    const Reg zero = V::broadcast(0.0);
    for (std::size_t i = 0; i < 3; ++i) {
        q.c[i] = V::select(none, zero, V::mul(axis.c[i], sine));
    }
    q.c[3] = V::select(none, V::broadcast(1.0), cosine);
}

// quaternionsToRotations' statement for each lane's unit quaternion. Left
// to the reference: a vector part whose squared length is not a normal
// number (zero among them).
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void laneQuaternionRotation(const LaneVector<V, 4>& q, LaneVector<V, 4>& rotation,
                                                              typename V::Mask& inRange) {
    using Reg = typename V::Reg;
    const Reg sign = V::select(V::less(q.c[3], V::broadcast(0.0)), V::broadcast(-1.0), V::broadcast(1.0));
    LaneVector<V, 3> axis;
    for (std::size_t i = 0; i < 3; ++i) {
        axis.c[i] = V::mul(sign, q.c[i]);
    }
    const Reg w = V::mul(sign, q.c[3]);
    const Reg length = V::sqrt(laneDot(axis, axis));
    laneUnit(axis, inRange);
    for (std::size_t i = 0; i < 3; ++i) {
        rotation.c[i] = axis.c[i];
    }
    Reg angle;
    arcTangentOf<V>(length, w, angle);
    rotation.c[3] = V::mul(V::broadcast(2.0), angle);
}

// The kind's blend of each lane's two rows at its t (interpolation.hpp).
template <class V, Interpolation Kind, std::size_t N>
KERNEL_TARGET KESTREL_INLINE_STEP void laneBlend(const LaneVector<V, N>& rows0, const LaneVector<V, N>& rows1,
                                                 typename V::Reg t, LaneVector<V, N>& r, typename V::Mask& inRange) {
    LaneVector<V, N> u0 = rows0, u1 = rows1;
    if constexpr (Kind == Interpolation::Orientation) {
        laneRotationQuaternion(rows0, u0, inRange);
        laneRotationQuaternion(rows1, u1, inRange);
    } else {
        laneUnit(u0, inRange);
        laneUnit(u1, inRange);
    }
    typename V::Reg c = laneDot(u0, u1);
    if constexpr (Kind != Interpolation::Normal) {
        const auto longer = V::less(c, V::broadcast(0.0));
        for (std::size_t i = 0; i < N; ++i) {
            u1.c[i] = V::select(longer, V::negate(u1.c[i]), u1.c[i]);
        }
        c = V::select(longer, V::negate(c), c);
    }
    laneSphericalBlend(u0, u1, c, t, r, inRange);
    if constexpr (Kind == Interpolation::Orientation) {
        const LaneVector<V, N> q = r;
        laneQuaternionRotation(q, r, inRange);
    }
}

// Interpolators k to k + kLanes - 1 of the job. A lane whose interpolator
// does not fall between two keys blends its first row with itself, and a
// lane whose lengths are out of range blends as it may; either is then left
// to the reference.
template <class V, Interpolation Kind, std::size_t N>
KERNEL_TARGET KESTREL_INLINE_STEP void sphericalBlock(const InterpolationJob& job, Index k, const Bracket* shared) {
    constexpr int kLanes = V::kLanes;
    Index from[kLanes], to[kLanes];
    double t[kLanes];
    unsigned held = 0;
    for (int l = 0; l < kLanes; ++l) {
        const Index m = job.interpolator(k + l);
        const Bracket at = shared != nullptr ? *shared : job.bracketFor(m);
        const ValueRows rows = job.rowsOf(m);
        const bool between = at.place == Bracket::Place::Between;
        held |= between ? 0u : 1u << l;
        from[l] = rows.row(between ? at.key : 0) - job.values;
        to[l] = rows.row(between ? at.key + 1 : 0) - job.values;
        t[l] = between ? at.t : 0.0;
    }
    LaneVector<V, N> rows0, rows1, r;
    for (std::size_t i = 0; i < N; ++i) {
        rows0.c[i] = V::gather(job.values + i, from);
        rows1.c[i] = V::gather(job.values + i, to);
    }
    typename V::Mask inRange = V::all();
    laneBlend<V, Kind>(rows0, rows1, V::load(t), r, inRange);
    const unsigned referenced = held | (V::bits(V::all()) & ~V::bits(inRange));
    double results[N][kLanes];
    for (std::size_t i = 0; i < N; ++i) {
        V::store(results[i], r.c[i]);
    }
    for (int l = 0; l < kLanes; ++l) {
        const Index m = job.interpolator(k + l);
        if ((referenced >> l & 1u) != 0) {
            affinekit::interpolateOne<Kind>(job, m, shared, static_cast<Index>(N));
            continue;
        }
        double* const out = job.out + m * static_cast<Index>(N);
        for (std::size_t i = 0; i < N; ++i) {
            out[i] = results[i][l];
        }
    }
}

// Blocks of kLanes, the rest (and a shared fraction that falls on or
// beyond a key, where every interpolator holds a row) on the reference.
template <class V, Interpolation Kind, std::size_t N>
KERNEL_TARGET void sphericalLanesOf(const InterpolationJob& job) {
    if (job.count == 0) {
        return;
    }
    constexpr Index kWidth = static_cast<Index>(N);
    Bracket at;
    const Bracket* const shared = affinekit::sharedBracket(job, at);
    Index k = 0;
    if (shared == nullptr || shared->place == Bracket::Place::Between) {
        for (; k + V::kLanes <= job.count; k += V::kLanes) {
            sphericalBlock<V, Kind, N>(job, k, shared);
        }
    }
    for (; k < job.count; ++k) {
        affinekit::interpolateOne<Kind>(job, job.interpolator(k), shared, kWidth);
    }
}

// Whether any of the kLanes rows of N values whose zero values are the
// set bits of zeros (value j of the block at bit j) is all zero.
template <std::size_t N, int kLanes>
KERNEL_TARGET KESTREL_INLINE_STEP bool anyRowZero(std::uint64_t zeros) {
    std::uint64_t allZero = zeros;
    for (std::size_t i = 1; i < N; ++i) {
        allZero &= zeros >> i;
    }
    std::uint64_t rowStarts = 0;
    for (int l = 0; l < kLanes; ++l) {
        rowStarts |= std::uint64_t{1} << (l * static_cast<int>(N));
    }
    return (allZero & rowStarts) != 0;
}

// quaternions.hpp's noDirectionRefused, kLanes rows at a time: N registers
// of consecutive values, x - x summed lane by lane (0 while every value is
// finite), and each value's test for zero as a bit; the rows left over on
// the reference.
template <class V, std::size_t N>
KERNEL_TARGET KESTREL_INLINE_STEP bool laneDirectionsAccepted(const double* rows, Index count) {
    constexpr int kLanes = V::kLanes;
    const typename V::Reg zero = V::broadcast(0.0);
    typename V::Reg unbounded = zero;
    bool zeroRow = false;
    Index r = 0;
    for (; r + kLanes <= count; r += kLanes) {
        const double* const block = rows + r * static_cast<Index>(N);
        std::uint64_t zeros = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const typename V::Reg x = V::load(block + i * kLanes);
            unbounded = V::add(unbounded, V::sub(x, x));
            zeros |= static_cast<std::uint64_t>(V::bits(V::equal(x, zero))) << (i * kLanes);
        }
        zeroRow |= anyRowZero<N, kLanes>(zeros);
    }
    return !zeroRow && V::bits(V::equal(unbounded, zero)) == V::bits(V::all()) &&
           affinekit::noDirectionRefused<N>(rows + r * static_cast<Index>(N), count - r);
}

// interpolation_scalar.cpp's referenceKeysOutOfOrder, kLanes keys at a
// time: each against the one before, loaded one value apart.
template <class V>
KERNEL_TARGET Index keysOutOfOrderOf(const double* keys, Index count) {
    const unsigned lanes = V::bits(V::all());
    Index unordered = 0;
    Index i = 1;
    for (; i + V::kLanes <= count; i += V::kLanes) {
        const typename V::Reg key = V::load(keys + i);
        const typename V::Reg before = V::load(keys + i - 1);
        const unsigned inOrder = V::bits(V::either(V::less(before, key), V::equal(before, key)));
        unordered += __builtin_popcount(lanes & ~inOrder);
    }
    return unordered + affinekit::referenceKeysOutOfOrder(keys + i - 1, count - (i - 1));
}

template <class V>
KERNEL_TARGET bool directionsAcceptedOf(const double* rows, Index count, Index width) {
    return width == static_cast<Index>(kQuaternionComponents)
               ? laneDirectionsAccepted<V, kQuaternionComponents>(rows, count)
               : laneDirectionsAccepted<V, kNormalComponents>(rows, count);
}

// Rows k to k + kLanes - 1 of a conversion of rows of four columns; a lane
// the statement's lanes leave to the reference (inRange) converted by it.
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void quaternionBlock(const affinekit::QuaternionJob& job, Index k) {
    constexpr int kLanes = V::kLanes;
    constexpr Index kWidth = static_cast<Index>(kQuaternionComponents);
    Index at[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        at[l] = job.row(k + l) * kWidth;
    }
    LaneVector<V, kQuaternionComponents> in, converted;
    for (std::size_t i = 0; i < kQuaternionComponents; ++i) {
        in.c[i] = V::gather(job.values + i, at);
    }
    typename V::Mask inRange = V::all();
    if (job.toQuaternions) {
        laneRotationQuaternion(in, converted, inRange);
    } else {
        laneQuaternionRotation(in, converted, inRange);
    }
    const unsigned referenced = V::bits(V::all()) & ~V::bits(inRange);
    double results[kQuaternionComponents][kLanes];
    for (std::size_t i = 0; i < kQuaternionComponents; ++i) {
        V::store(results[i], converted.c[i]);
    }
    for (int l = 0; l < kLanes; ++l) {
        if ((referenced >> l & 1u) != 0) {
            affinekit::convertRow(job, job.row(k + l));
            continue;
        }
        double* const out = job.out + at[l];
        for (std::size_t i = 0; i < kQuaternionComponents; ++i) {
            out[i] = results[i][l];
        }
    }
}

// Tables of four columns in blocks of lanes; narrower rotations, and the
// rows left over, on the reference.
template <class V>
KERNEL_TARGET void quaternionRowsOf(const affinekit::QuaternionJob& job) {
    using Lanes = Paired<Paired<V>>;
    Index k = 0;
    if (job.width == static_cast<Index>(kQuaternionComponents)) {
        for (; k + Lanes::kLanes <= job.count; k += Lanes::kLanes) {
            quaternionBlock<Lanes>(job, k);
        }
    }
    for (; k < job.count; ++k) {
        affinekit::convertRow(job, job.row(k));
    }
}

template <class V>
KERNEL_TARGET void interpolationOf(const InterpolationJob& job) {
    switch (job.kind) {
        case Interpolation::Quaternion:
            return sphericalLanesOf<Paired<Paired<V>>, Interpolation::Quaternion, kQuaternionComponents>(job);
        case Interpolation::Normal:
            return sphericalLanesOf<Paired<Paired<V>>, Interpolation::Normal, kNormalComponents>(job);
        case Interpolation::Orientation:
            return sphericalLanesOf<Paired<Paired<V>>, Interpolation::Orientation, kQuaternionComponents>(job);
        default:
            return affinekit::interpolateRows(job);
    }
}
