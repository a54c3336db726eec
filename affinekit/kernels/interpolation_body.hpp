// The body of every SIMD interpolation kernel: the spherical kinds
// (quaternion, orientation, normal) for V::kLanes interpolators side by
// side, one a lane, each value the very operation the reference
// (interpolation.hpp, with the circular functions of circular.hpp) performs
// in the same order, so that every lane holds the reference's bits. Each
// lane's bracket is found as the reference finds it; an interpolator that
// does not fall between two keys, or one with a vector whose squared length
// is not a normal number (the reference rescales it first), is left to the
// reference. The other kinds run on the reference: their blends are a few
// operations on rows the search has just read, and cost what the search
// costs. Then the checks of every key and every key's row, values side by
// side.
//
// The lane type V is node_body.hpp's. Included by a kernel file inside its
// own anonymous namespace, after KERNEL_TARGET, lane_vectors.hpp and
// quaternion_body.hpp.

using affinekit::Bracket;
using affinekit::Interpolation;
using affinekit::InterpolationJob;
using affinekit::kNormalComponents;
using affinekit::kStraightBlendAbove;
using affinekit::ValueRows;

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
