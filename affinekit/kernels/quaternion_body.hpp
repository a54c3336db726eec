// The body of every SIMD kernel's conversions of rotations to quaternions
// and back (quaternions.hpp's statements), each value the very operation of
// the reference in the same order, so that every lane holds the
// reference's bits; a lane the statements' lanes cannot take (a full turn,
// a length out of range) is left to the reference. The lane statements
// serve the orientation kind of interpolation_body.hpp too. Included by a
// kernel file inside its own anonymous namespace, after KERNEL_TARGET and
// lane_vectors.hpp.

using affinekit::kQuaternionComponents;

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
