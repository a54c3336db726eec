// The body of every SIMD node kernel: the full transforms of V::kLanes scene
// nodes side by side, one node a lane, each value the very operation the
// reference (node_chains.hpp) performs in the same order, so that every lane
// holds the reference's bits:
//
// - the fields read as the reference reads them (defaults for what a table
//   lacks), the requests (identity tests, the angle's test) decided lane by
//   lane as the reference decides them;
// - a rotation's axis normalised side by side (its sum of squares, square
//   root and divisions are correctly rounded, so the same in a lane as
//   alone), an axis out of range rescaled lane by lane first; the cosine and
//   sine from the C library, one node at a time, as the definition names them;
// - each factor's 16 values built in registers, and the chains multiplied
//   with whole products, entry by entry
//       P[i][j] = ((A[i][0]*B[0][j] + A[i][1]*B[1][j]) + A[i][2]*B[2][j]) + A[i][3]*B[3][j],
//   never fused: a lane whose factor is left out keeps its product so far
//   (or starts with the factor), as the reference's chain of the factors
//   present does.
//
// The lane type V gives kLanes, Reg, Mask, load, store, broadcast, add,
// sub, mul, div, sqrt, negate (the sign flipped, as -x does), equal and
// less (false for NaN), both, either, butNot(a, b) (a and not b), none(),
// all(), bits(Mask) (one bit a lane), maskOf(bits), select(m, a, b) (a
// in the lanes of m, else b), gather(base, offsets) (base[offsets[l]] in
// lane l), storeRows(entries, rows) (entry k of lane l to rows[l][k], for
// the 16 entries of a matrix), and kLoadsRows with, when it is true,
// loadRows<Width, Columns>(rows, columns). Included by a kernel file inside its own anonymous
// namespace, after KERNEL_TARGET; the per-block steps are inlined into the
// loop (KESTREL_INLINE_STEP).

template <class V>
struct LaneMatrix {
    typename V::Reg e[kValues];
};

// A field's K components of the block's nodes, lane by lane in lanes[k],
// and in registers.
template <class V, std::size_t K>
struct LaneField {
    typename V::Reg reg[K];
};

// Where each lane's row of each table starts, worked out a block ahead: the
// gathers that read them load them as one register, which waited on the
// stores of the same block's offsets (a store of each lane apart cannot be
// forwarded to a wider load).
template <class V>
struct LaneOffsets {
    Index of[NodeJob::kFieldCount][V::kLanes];
};

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void offsetsOf(const NodeJob& job, Index first, LaneOffsets<V>& offsets) {
    for (int field = 0; field < NodeJob::kFieldCount; ++field) {
        for (int l = 0; l < V::kLanes; ++l) {
            offsets.of[field][l] = job.row(first + l) * job.fields[field].width;
        }
    }
}

// Each lane's row into registers: consecutive rows of three or four values
// loaded whole and turned into columns where the lane type can
// (V::kLoadsRows), gathered lane by lane otherwise.
template <class V, std::size_t K>
KERNEL_TARGET KESTREL_INLINE_STEP void readLanes(const NodeJob& job, NodeJob::Field which,
                                                 const LaneOffsets<V>& offsets, const std::array<double, K>& defaults,
                                                 LaneField<V, K>& field) {
    const NodeField& table = job.fields[which];
    if constexpr (V::kLoadsRows) {
        if (job.rows == nullptr && (table.width == 3 || table.width == 4)) {
            const double* const rows = table.values + offsets.of[which][0];
            if (table.width == 3) {
                V::template loadRows<3, 3>(rows, field.reg);
            } else {
                V::template loadRows<4, K>(rows, field.reg);
            }
            for (std::size_t i = static_cast<std::size_t>(table.width); i < K; ++i) {
                field.reg[i] = V::broadcast(defaults[i]);
            }
            return;
        }
    }
    for (std::size_t i = 0; i < K; ++i) {
        field.reg[i] = static_cast<Index>(i) < table.width ? V::gather(table.values + i, offsets.of[which])
                                                            : V::broadcast(defaults[i]);
    }
}

// x == a && y == b && z == c in every lane, as the identity tests compare.
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP typename V::Mask allEqual(const typename V::Reg* v, double a, double b,
                                                            double c) {
    return V::both(V::both(V::equal(v[0], V::broadcast(a)), V::equal(v[1], V::broadcast(b))),
                   V::equal(v[2], V::broadcast(c)));
}

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void identityInto(LaneMatrix<V>& m) {
    for (int k = 0; k < kValues; ++k) {
        m.e[k] = V::broadcast(k % 5 == 0 ? 1.0 : 0.0);
    }
}

// ---------------------------------------------------------------- factors

// A translation's (or center's) components, and the lanes where it is not
// the identity; its matrices are built when a chain takes them.
template <class V>
struct LaneTranslation {
    typename V::Mask present;
    typename V::Reg v[3];
};

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void translationOf(const NodeJob& job, NodeJob::Field which,
                                                     const LaneOffsets<V>& offsets, LaneTranslation<V>& t) {
    t.present = V::none();
    t.v[0] = t.v[1] = t.v[2] = V::broadcast(0.0);
    if (!job.given(which)) {
        return;
    }
    LaneField<V, 3> field;
    readLanes<V>(job, which, offsets, affinekit::kTransDefaults, field);
    t.present = V::butNot(V::all(), allEqual<V>(field.reg, 0.0, 0.0, 0.0));
    for (int i = 0; i < 3; ++i) {
        t.v[i] = field.reg[i];
    }
}

// Translation::values of the lanes' components, negated for the inverse.
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void translationMatrix(const LaneTranslation<V>& t, bool inverse,
                                                         LaneMatrix<V>& m) {
    identityInto(m);
    for (int i = 0; i < 3; ++i) {
        m.e[12 + i] = inverse ? V::negate(t.v[i]) : t.v[i];
    }
}

template <class V>
struct LaneScale {
    typename V::Mask present;
    typename V::Reg v[3];
};

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void scaleOf(const NodeJob& job, const LaneOffsets<V>& offsets, LaneScale<V>& s) {
    s.present = V::none();
    s.v[0] = s.v[1] = s.v[2] = V::broadcast(1.0);
    if (!job.given(NodeJob::kScales)) {
        return;
    }
    LaneField<V, 3> field;
    readLanes<V>(job, NodeJob::kScales, offsets, affinekit::kScaleDefaults, field);
    s.present = V::butNot(V::all(), allEqual<V>(field.reg, 1.0, 1.0, 1.0));
    for (int i = 0; i < 3; ++i) {
        s.v[i] = field.reg[i];
    }
}

// Scale::values of the lanes' factors, or of their inverses (a zero factor
// inverted as 1e-300 is, as invertFactor does).
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void scaleMatrix(const LaneScale<V>& s, bool inverse, LaneMatrix<V>& m) {
    identityInto(m);
    const typename V::Reg zero = V::broadcast(0.0), one = V::broadcast(1.0);
    const typename V::Reg guard = V::broadcast(affinekit::kZeroScaleGuard);
    for (int i = 0; i < 3; ++i) {
        const typename V::Reg factor = s.v[i];
        m.e[5 * i] = inverse ? V::div(one, V::select(V::equal(factor, zero), guard, factor)) : factor;
    }
}

// A rotation's unit axis, cosine and sine in every lane where it is a real
// rotation (present), as Rotation::request gives them.
template <class V>
struct LaneRotation {
    typename V::Mask present;
    typename V::Reg x, y, z, c, s;
};

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP typename V::Reg sumOfSquares(typename V::Reg x, typename V::Reg y,
                                                               typename V::Reg z) {
    return V::add(V::add(V::mul(x, x), V::mul(y, y)), V::mul(z, z));
}

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void rotationOf(const NodeJob& job, NodeJob::Field which,
                                                  const LaneOffsets<V>& offsets, LaneRotation<V>& r) {
    r.present = V::none();
    r.x = r.y = r.z = r.s = V::broadcast(0.0);
    r.c = V::broadcast(1.0);
    if (!job.given(which)) {
        return;
    }
    LaneField<V, 4> field;
    readLanes<V>(job, which, offsets, affinekit::kRotDefaults, field);
    double lanes[4][V::kLanes];
    V::store(lanes[3], field.reg[3]);
    unsigned present = 0;
    for (int l = 0; l < V::kLanes; ++l) {
        present |= affinekit::isNoRotation(lanes[3][l]) ? 0u : 1u << l;
    }
    r.present = V::maskOf(present);
    if (present == 0) {
        return;
    }
    // An axis whose squared length leaves the normal range is rescaled
    // first, lane by lane, as normaliseAxis does.
    typename V::Reg squares = sumOfSquares<V>(field.reg[0], field.reg[1], field.reg[2]);
    const unsigned rescaled =
        present & V::bits(V::either(V::less(squares, V::broadcast(std::numeric_limits<double>::min())),
                                    V::equal(squares, V::broadcast(std::numeric_limits<double>::infinity()))));
    if (rescaled != 0) {
        double squaresLanes[V::kLanes];
        V::store(squaresLanes, squares);
        for (int i = 0; i < 3; ++i) {
            V::store(lanes[i], field.reg[i]);
        }
        for (int l = 0; l < V::kLanes; ++l) {
            if ((rescaled >> l) & 1u) {
                kestrel_native::rescaleIfOutOfRange(lanes[0][l], lanes[1][l], lanes[2][l], squaresLanes[l]);
            }
        }
        for (int i = 0; i < 3; ++i) {
            field.reg[i] = V::load(lanes[i]);
        }
        squares = sumOfSquares<V>(field.reg[0], field.reg[1], field.reg[2]);
    }
    const typename V::Reg length = V::sqrt(squares);
    r.x = V::div(field.reg[0], length);
    r.y = V::div(field.reg[1], length);
    r.z = V::div(field.reg[2], length);
    double cosines[V::kLanes], sines[V::kLanes];
    for (int l = 0; l < V::kLanes; ++l) {
        const double angle = lanes[3][l];
        const bool isPresent = (present >> l) & 1u;
        cosines[l] = isPresent ? std::cos(angle) : 1.0;
        sines[l] = isPresent ? std::sin(angle) : 0.0;
    }
    r.c = V::load(cosines);
    r.s = V::load(sines);
}

// Rotation::values of the lanes' axes, cosines and sines s.
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void rotationMatrix(const LaneRotation<V>& r, typename V::Reg s, LaneMatrix<V>& m) {
    using Reg = typename V::Reg;
    const Reg x = r.x, y = r.y, z = r.z, c = r.c;
    const Reg t = V::sub(V::broadcast(1.0), c);
    const Reg tx = V::mul(t, x), ty = V::mul(t, y), tz = V::mul(t, z);
    const Reg txy = V::mul(tx, y), txz = V::mul(tx, z), tyz = V::mul(ty, z);
    const Reg sx = V::mul(s, x), sy = V::mul(s, y), sz = V::mul(s, z);
    const Reg zero = V::broadcast(0.0);
    m.e[0] = V::add(V::mul(tx, x), c);
    m.e[1] = V::add(txy, sz);
    m.e[2] = V::sub(txz, sy);
    m.e[4] = V::sub(txy, sz);
    m.e[5] = V::add(V::mul(ty, y), c);
    m.e[6] = V::add(tyz, sx);
    m.e[8] = V::add(txz, sy);
    m.e[9] = V::sub(tyz, sx);
    m.e[10] = V::add(V::mul(tz, z), c);
    m.e[3] = m.e[7] = m.e[11] = m.e[12] = m.e[13] = m.e[14] = zero;
    m.e[15] = V::broadcast(1.0);
}

// A quaternion rotation's products in every lane where it is a rotation
// (present: a vector part not zero), as QuaternionRotation gives them.
template <class V>
struct LaneQuaternion {
    typename V::Mask present;
    typename V::Reg wx, wy, wz, xx, xy, xz, yy, yz, zz;
};

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP typename V::Reg squaredLengths(const typename V::Reg* q) {
    return V::add(sumOfSquares<V>(q[0], q[1], q[2]), V::mul(q[3], q[3]));
}

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void quaternionOf(const NodeJob& job, const LaneOffsets<V>& offsets,
                                                    LaneQuaternion<V>& q) {
    using Reg = typename V::Reg;
    q.present = V::none();
    q.wx = q.wy = q.wz = q.xx = q.xy = q.xz = q.yy = q.yz = q.zz = V::broadcast(0.0);
    if (!job.given(NodeJob::kRotations)) {
        return;
    }
    LaneField<V, 4> field;
    readLanes<V>(job, NodeJob::kRotations, offsets, affinekit::kNoRotationQuaternion, field);
    q.present = V::butNot(V::all(), allEqual<V>(field.reg, 0.0, 0.0, 0.0));
    if (V::bits(q.present) == 0) {
        return;
    }
    // A quaternion whose squared length leaves the normal range is scaled
    // first, lane by lane, as QuaternionRotation::request does.
    Reg squares = squaredLengths<V>(field.reg);
    const unsigned rescaled =
        V::bits(q.present) &
        V::bits(V::either(V::less(squares, V::broadcast(std::numeric_limits<double>::min())),
                          V::equal(squares, V::broadcast(std::numeric_limits<double>::infinity()))));
    if (rescaled != 0) {
        double lanes[4][V::kLanes], squaresLanes[V::kLanes];
        V::store(squaresLanes, squares);
        for (int i = 0; i < 4; ++i) {
            V::store(lanes[i], field.reg[i]);
        }
        for (int l = 0; l < V::kLanes; ++l) {
            if ((rescaled >> l) & 1u) {
                affinekit::Quaternion lane = {lanes[0][l], lanes[1][l], lanes[2][l], lanes[3][l]};
                kestrel_native::rescaleIfOutOfRange(lane, squaresLanes[l]);
                for (int i = 0; i < 4; ++i) {
                    lanes[i][l] = lane[i];
                }
            }
        }
        for (int i = 0; i < 4; ++i) {
            field.reg[i] = V::load(lanes[i]);
        }
        squares = squaredLengths<V>(field.reg);
    }
    const Reg x = field.reg[0], y = field.reg[1], z = field.reg[2], w = field.reg[3];
    const Reg s = V::div(V::broadcast(2.0), squares);
    const Reg xs = V::mul(x, s), ys = V::mul(y, s), zs = V::mul(z, s);
    q.wx = V::mul(w, xs);
    q.wy = V::mul(w, ys);
    q.wz = V::mul(w, zs);
    q.xx = V::mul(x, xs);
    q.xy = V::mul(x, ys);
    q.xz = V::mul(x, zs);
    q.yy = V::mul(y, ys);
    q.yz = V::mul(y, zs);
    q.zz = V::mul(z, zs);
}

// QuaternionRotation::values of the lanes' products, or its transpose (the
// inverse: the conjugate's matrix, to the bit).
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void quaternionMatrix(const LaneQuaternion<V>& q, bool inverse, LaneMatrix<V>& m) {
    const typename V::Reg one = V::broadcast(1.0), zero = V::broadcast(0.0);
    // Entry (i, j) of the matrix is m.e[4 * i + j], of its transpose m.e[4 * j + i].
    const int e01 = inverse ? 4 : 1, e02 = inverse ? 8 : 2, e12 = inverse ? 9 : 6;
    const int e10 = inverse ? 1 : 4, e20 = inverse ? 2 : 8, e21 = inverse ? 6 : 9;
    m.e[0] = V::sub(one, V::add(q.yy, q.zz));
    m.e[5] = V::sub(one, V::add(q.xx, q.zz));
    m.e[10] = V::sub(one, V::add(q.xx, q.yy));
    m.e[e01] = V::add(q.xy, q.wz);
    m.e[e02] = V::sub(q.xz, q.wy);
    m.e[e10] = V::sub(q.xy, q.wz);
    m.e[e12] = V::add(q.yz, q.wx);
    m.e[e20] = V::add(q.xz, q.wy);
    m.e[e21] = V::sub(q.yz, q.wx);
    m.e[3] = m.e[7] = m.e[11] = m.e[12] = m.e[13] = m.e[14] = zero;
    m.e[15] = one;
}

// The node's rotation, axis-angle or a quaternion as the job says, and the
// lanes where it is one.
template <class V>
struct LaneSpin {
    bool quaternions;
    typename V::Mask present;
    LaneRotation<V> axisAngle;
    LaneQuaternion<V> quaternion;
};

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void spinOf(const NodeJob& job, const LaneOffsets<V>& offsets, LaneSpin<V>& spin) {
    spin.quaternions = job.quaternions;
    if (job.quaternions) {
        quaternionOf<V>(job, offsets, spin.quaternion);
        spin.present = spin.quaternion.present;
    } else {
        rotationOf<V>(job, NodeJob::kRotations, offsets, spin.axisAngle);
        spin.present = spin.axisAngle.present;
    }
}

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void spinMatrix(const LaneSpin<V>& spin, bool inverse, LaneMatrix<V>& m) {
    if (spin.quaternions) {
        quaternionMatrix(spin.quaternion, inverse, m);
    } else {
        rotationMatrix<V>(spin.axisAngle, inverse ? V::negate(spin.axisAngle.s) : spin.axisAngle.s, m);
    }
}

// ----------------------------------------------------------------- chains

// The product of the factors present so far in each lane (has), as the
// reference's chain multiplies them left to right.
template <class V>
struct LaneChain {
    typename V::Mask has;
    LaneMatrix<V> value;
};

// No factor yet in any lane (the value the identity, never stored as such).
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void emptyChain(LaneChain<V>& chain) {
    chain.has = V::none();
    identityInto(chain.value);
}

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void productOf(const LaneMatrix<V>& a, const LaneMatrix<V>& b, LaneMatrix<V>& p) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            p.e[4 * i + j] = V::add(V::add(V::add(V::mul(a.e[4 * i], b.e[j]), V::mul(a.e[4 * i + 1], b.e[4 + j])),
                                           V::mul(a.e[4 * i + 2], b.e[8 + j])),
                                    V::mul(a.e[4 * i + 3], b.e[12 + j]));
        }
    }
}

// The chain times a factor, in the lanes where the factor is present.
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void take(LaneChain<V>& chain, const LaneMatrix<V>& factor,
                                            typename V::Mask present) {
    if (V::bits(present) == 0) {
        return;
    }
    const typename V::Mask multiplied = V::both(present, chain.has);
    const typename V::Mask started = V::butNot(present, chain.has);
    if (V::bits(multiplied) != 0) {
        LaneMatrix<V> product;
        productOf(chain.value, factor, product);
        for (int k = 0; k < kValues; ++k) {
            chain.value.e[k] = V::select(multiplied, product.e[k], chain.value.e[k]);
        }
    }
    for (int k = 0; k < kValues; ++k) {
        chain.value.e[k] = V::select(started, factor.e[k], chain.value.e[k]);
    }
    chain.has = V::either(chain.has, present);
}

// The lanes' matrices into their rows of out, the identity where the chain
// is empty: the lane type turns entry registers into rows.
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void storeChain(const LaneChain<V>& chain, const NodeJob& job, Index first,
                                                  double* out) {
    typename V::Reg entries[kValues];
    const typename V::Reg one = V::broadcast(1.0), zero = V::broadcast(0.0);
    for (int k = 0; k < kValues; ++k) {
        entries[k] = V::select(chain.has, chain.value.e[k], k % 5 == 0 ? one : zero);
    }
    double* rows[V::kLanes];
    for (int l = 0; l < V::kLanes; ++l) {
        rows[l] = out + job.row(first + l) * kValues;
    }
    V::storeRows(entries, rows);
}

// ------------------------------------------------------------------ nodes

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void nodeLanes(const NodeJob& job, Index first, const LaneOffsets<V>& offsets) {
    LaneTranslation<V> translation, center;
    LaneScale<V> scale;
    LaneRotation<V> orientation;
    LaneSpin<V> rotation;
    translationOf<V>(job, NodeJob::kTranslations, offsets, translation);
    translationOf<V>(job, NodeJob::kCenters, offsets, center);
    scaleOf<V>(job, offsets, scale);
    spinOf<V>(job, offsets, rotation);
    rotationOf<V>(job, NodeJob::kOrientations, offsets, orientation);
    // forward = C' . O' . S . O . R . C . T
    LaneChain<V> forward;
    emptyChain(forward);
    LaneMatrix<V> factor;
    if (V::bits(center.present) != 0) {
        translationMatrix(center, true, factor);
        take(forward, factor, center.present);
    }
    if (V::bits(orientation.present) != 0) {
        rotationMatrix<V>(orientation, V::negate(orientation.s), factor);
        take(forward, factor, orientation.present);
    }
    if (V::bits(scale.present) != 0) {
        scaleMatrix(scale, false, factor);
        take(forward, factor, scale.present);
    }
    if (V::bits(orientation.present) != 0) {
        rotationMatrix<V>(orientation, orientation.s, factor);
        take(forward, factor, orientation.present);
    }
    if (V::bits(rotation.present) != 0) {
        spinMatrix(rotation, false, factor);
        take(forward, factor, rotation.present);
    }
    if (V::bits(center.present) != 0) {
        translationMatrix(center, false, factor);
        take(forward, factor, center.present);
    }
    if (V::bits(translation.present) != 0) {
        translationMatrix(translation, false, factor);
        take(forward, factor, translation.present);
    }
    storeChain(forward, job, first, job.forward);
    if (job.inverse == nullptr) {
        return;
    }
    // inverse = T' . C' . R' . O' . S' . O . C
    LaneChain<V> inverse;
    emptyChain(inverse);
    if (V::bits(translation.present) != 0) {
        translationMatrix(translation, true, factor);
        take(inverse, factor, translation.present);
    }
    if (V::bits(center.present) != 0) {
        translationMatrix(center, true, factor);
        take(inverse, factor, center.present);
    }
    if (V::bits(rotation.present) != 0) {
        spinMatrix(rotation, true, factor);
        take(inverse, factor, rotation.present);
    }
    if (V::bits(orientation.present) != 0) {
        rotationMatrix<V>(orientation, V::negate(orientation.s), factor);
        take(inverse, factor, orientation.present);
    }
    if (V::bits(scale.present) != 0) {
        scaleMatrix(scale, true, factor);
        take(inverse, factor, scale.present);
    }
    if (V::bits(orientation.present) != 0) {
        rotationMatrix<V>(orientation, orientation.s, factor);
        take(inverse, factor, orientation.present);
    }
    if (V::bits(center.present) != 0) {
        translationMatrix(center, false, factor);
        take(inverse, factor, center.present);
    }
    storeChain(inverse, job, first, job.inverse);
}

template <class V>
KERNEL_TARGET void nodesOf(const NodeJob& job, Index begin, Index end) {
    LaneOffsets<V> offsets[2];
    Index k = begin;
    if (k + V::kLanes <= end) {
        offsetsOf<V>(job, k, offsets[0]);
    }
    for (int block = 0; k + V::kLanes <= end; k += V::kLanes, block ^= 1) {
        if (k + 2 * V::kLanes <= end) {
            offsetsOf<V>(job, k + V::kLanes, offsets[block ^ 1]);
        }
        nodeLanes<V>(job, k, offsets[block]);
    }
    referenceNodes(job, k, end);
}
