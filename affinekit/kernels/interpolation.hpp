// Keyframe interpolation: the value of one interpolator (its keys, times
// that do not decrease, and a row of values a key) at a fraction, by the
// statements below, component by component in the order written.
//
// Where the fraction f falls (keys k[0..n-1]):
//   - f is NaN: every component is f;
//   - f < k[0]: the first key's row;
//   - else i, the last key with k[i] <= f: its row when i is the last key
//     or f == k[i] (so of keys given twice, a jump, the first's row is the
//     limit from the left and the last's is the value from it on);
//   - else the kind's blend of rows i and i + 1 at
//     t = (f - k[i]) / (k[i + 1] - k[i]), in [0, 1].
// A row is the key's values as stored; the cubic kinds hold three rows a
// key (in-tangent, value, out-tangent) and take the value row.
//
// The blends (u = v / |v| is a vector made unit length as the rotation
// axis is: scaled by a power of two first when its squared length is not a
// normal number):
//   - linear: (1 - t) * v0 + t * v1;
//   - step: v0;
//   - cubic: with s2 = t * t, s3 = s2 * t and the key interval
//     d = k[i + 1] - k[i], h00 * v0 + h10 * (d * b0) + h01 * v1 + h11 * (d * a1),
//     b0 the first key's out-tangent and a1 the second's in-tangent, where
//     h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + t, h01 = 3 * s2 - 2 * s3,
//     h11 = s3 - s2;
//   - cubicquaternion: the cubic blend of quaternions, made unit length;
//   - quaternion: the spherical blend of u0 and u1, u1 negated first when
//     their dot product is negative (the shorter arc);
//   - orientation: the rotations (x, y, z, a) as quaternions (the statement
//     of quaternions.hpp), blended as quaternions, and the result back as a
//     rotation (quaternions.hpp again: the angle in [0, pi]);
//   - normal: the spherical blend of u0 and u1.
// The spherical blend of unit vectors u0, u1 with c their dot product:
//   - c > kStraightBlendAbove: (1 - t) * u0 + t * u1 (the arc is too short
//     for acos to measure it well);
//   - else with c = max(c, -1), the arc a = acos(c), its sine
//     s = sqrt((1 - c) * (1 + c)) (1 - c exact, so s as good as c is), and
//     q = sin(t * a) / s: (cos(t * a) - c * q) * u0 + q * u1 (sin((1 - t) * a) / s
//     written out, one sine and cosine fewer); opposite vectors (only
//     normals can be) have no one great circle, and give NaN;
// then made unit length (a zero vector gives NaN).
#ifndef KESTREL_AFFINEKIT_INTERPOLATION_HPP
#define KESTREL_AFFINEKIT_INTERPOLATION_HPP

#include "../../common/kernels/vectors.hpp"
#include "../../common/kernels/kernel_step.hpp"
#include "circular.hpp"
#include "matrices.hpp"
#include "quaternions.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace affinekit {

enum class Interpolation { Linear, Step, Orientation, Quaternion, Cubic, CubicQuaternion, Normal };

// Above this cosine of the arc between two unit vectors (an arc of about
// 4.5e-4 radians) the spherical blend is the straight one, made unit
// length: there the two differ by less than 1e-11, less than acos's
// rounding of so short an arc.
constexpr double kStraightBlendAbove = 0.9999999;
constexpr std::ptrdiff_t kCubicRowsPerKey = 3;
constexpr std::ptrdiff_t kCubicValueRow = 1;
constexpr std::ptrdiff_t kCubicOutTangentRow = 2;
constexpr std::size_t kNormalComponents = 3;

inline bool isCubic(Interpolation kind) {
    return kind == Interpolation::Cubic || kind == Interpolation::CubicQuaternion;
}

inline std::ptrdiff_t rowsPerKey(Interpolation kind) { return isCubic(kind) ? kCubicRowsPerKey : 1; }

// The fewest keys an interpolator of the kind may have.
inline std::ptrdiff_t fewestKeys(Interpolation kind) { return isCubic(kind) ? 2 : 1; }

// The number of columns its values must have, or 0 for any.
inline std::ptrdiff_t requiredColumns(Interpolation kind) {
    switch (kind) {
        case Interpolation::Orientation:
        case Interpolation::Quaternion:
        case Interpolation::CubicQuaternion:
            return static_cast<std::ptrdiff_t>(kQuaternionComponents);
        case Interpolation::Normal:
            return static_cast<std::ptrdiff_t>(kNormalComponents);
        default:
            return 0;
    }
}

// Where a fraction falls among keys.
struct Bracket {
    enum class Place { Undefined, Hold, Between };
    Place place;
    std::ptrdiff_t key;  // Hold: the key whose row is taken; Between: the key before
    double t;            // Between: the position in the interval; Undefined: the NaN fraction
    double span;         // Between: the interval's length
};

KESTREL_INLINE_STEP Bracket bracketOf(const double* keys, std::ptrdiff_t count, double fraction) {
    if (std::isnan(fraction)) {
        return {Bracket::Place::Undefined, 0, fraction, 0.0};
    }
    if (fraction < keys[0]) {
        return {Bracket::Place::Hold, 0, 0.0, 0.0};
    }
    // The last key not above the fraction: keys[low] <= fraction throughout.
    std::ptrdiff_t low = 0;
    std::ptrdiff_t span = count;
    while (span > 1) {
        const std::ptrdiff_t half = span / 2;
        low += keys[low + half] <= fraction ? half : 0;
        span -= half;
    }
    if (low == count - 1 || keys[low] == fraction) {
        return {Bracket::Place::Hold, low, 0.0, 0.0};
    }
    const double interval = keys[low + 1] - keys[low];
    return {Bracket::Place::Between, low, (fraction - keys[low]) / interval, interval};
}

// The first key that is not finite or is less than the one before, or -1.
inline std::ptrdiff_t firstUnorderedKey(const double* keys, std::ptrdiff_t count) {
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        if (!std::isfinite(keys[i]) || (i > 0 && keys[i] < keys[i - 1])) {
            return i;
        }
    }
    return -1;
}

template <std::size_t N>
std::array<double, N> rowOf(const double* row) {
    std::array<double, N> v;
    for (std::size_t i = 0; i < N; ++i) {
        v[i] = row[i];
    }
    return v;
}

// Whether a key's row is one the kind cannot blend: an orientation that
// rotMatrix refuses, a quaternion or normal that is not finite or is zero.
inline bool refusesKeyRow(Interpolation kind, const double* row) {
    switch (kind) {
        case Interpolation::Orientation:
            return Rotation::refuses(rowOf<4>(row));
        case Interpolation::Quaternion:
            return refusesDirection<kQuaternionComponents>(row);
        case Interpolation::Normal:
            return refusesDirection<kNormalComponents>(row);
        default:
            return false;
    }
}

template <std::size_t N>
double dotOf(const std::array<double, N>& a, const std::array<double, N>& b) {
    double sum = a[0] * b[0];
    for (std::size_t i = 1; i < N; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

template <std::size_t N>
std::array<double, N> unitOf(std::array<double, N> v) {
    const double squared = dotOf(v, v);
    // A normal squared length (the usual case) needs no scaling.
    const bool rescaled = !(squared >= DBL_MIN && squared <= DBL_MAX) && kestrel_native::rescaleIfOutOfRange(v, squared);
    const double length = std::sqrt(rescaled ? dotOf(v, v) : squared);
    for (double& component : v) {
        component /= length;
    }
    return v;
}

template <std::size_t N>
std::array<double, N> sphericalBlend(const std::array<double, N>& u0, const std::array<double, N>& u1, double c,
                                     double t) {
    std::array<double, N> r;
    if (c > kStraightBlendAbove) {
        for (std::size_t i = 0; i < N; ++i) {
            r[i] = (1.0 - t) * u0[i] + t * u1[i];
        }
    } else {
        const double cosine = std::max(c, -1.0);
        double arc;
        arcCosineOf<ScalarLane>(cosine, arc);
        const double sine = std::sqrt((1.0 - cosine) * (1.0 + cosine));
        double partialSine, partialCosine;
        sineAndCosineOf<ScalarLane>(t * arc, partialSine, partialCosine);
        const double b = partialSine / sine;
        const double a = partialCosine - cosine * b;
        for (std::size_t i = 0; i < N; ++i) {
            r[i] = a * u0[i] + b * u1[i];
        }
    }
    return unitOf(r);
}

// The shorter-arc blend of two unit quaternions.
inline Quaternion quaternionBlend(const Quaternion& u0, Quaternion u1, double t) {
    double c = dotOf(u0, u1);
    if (c < 0.0) {
        for (double& component : u1) {
            component = -component;
        }
        c = -c;
    }
    return sphericalBlend(u0, u1, c, t);
}

// An interpolator's rows of values: row r at values + r * stride.
struct ValueRows {
    const double* values;
    std::ptrdiff_t stride;
    const double* row(std::ptrdiff_t r) const { return values + r * stride; }
};

// A row copied element by element: a library call for a few values costs
// more than the copy.
inline void copyRow(const double* row, std::ptrdiff_t width, double* out) {
    for (std::ptrdiff_t i = 0; i < width; ++i) {
        out[i] = row[i];
    }
}

template <std::size_t N>
void store(const std::array<double, N>& v, double* out) {
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = v[i];
    }
}

inline void cubicBlend(const ValueRows& rows, std::ptrdiff_t key, double t, double span, std::ptrdiff_t width,
                       double* out) {
    const double* const v0 = rows.row(key * kCubicRowsPerKey + kCubicValueRow);
    const double* const b0 = rows.row(key * kCubicRowsPerKey + kCubicOutTangentRow);
    const double* const a1 = rows.row((key + 1) * kCubicRowsPerKey);
    const double* const v1 = rows.row((key + 1) * kCubicRowsPerKey + kCubicValueRow);
    const double s2 = t * t;
    const double s3 = s2 * t;
    const double h00 = 2.0 * s3 - 3.0 * s2 + 1.0;
    const double h10 = s3 - 2.0 * s2 + t;
    const double h01 = 3.0 * s2 - 2.0 * s3;
    const double h11 = s3 - s2;
    for (std::ptrdiff_t i = 0; i < width; ++i) {
        out[i] = h00 * v0[i] + h10 * (span * b0[i]) + h01 * v1[i] + h11 * (span * a1[i]);
    }
}

// The blend of keys i and i + 1 at t (Bracket::Place::Between), width
// components; the cubic kinds address their three rows a key themselves.
template <Interpolation Kind>
void blend(const ValueRows& rows, const Bracket& at, std::ptrdiff_t width, double* out) {
    const double t = at.t;
    if constexpr (Kind == Interpolation::Linear) {
        const double* const v0 = rows.row(at.key);
        const double* const v1 = rows.row(at.key + 1);
        for (std::ptrdiff_t i = 0; i < width; ++i) {
            out[i] = (1.0 - t) * v0[i] + t * v1[i];
        }
    } else if constexpr (Kind == Interpolation::Step) {
        copyRow(rows.row(at.key), width, out);
    } else if constexpr (Kind == Interpolation::Cubic) {
        cubicBlend(rows, at.key, t, at.span, width, out);
    } else if constexpr (Kind == Interpolation::CubicQuaternion) {
        Quaternion q;
        cubicBlend(rows, at.key, t, at.span, kQuaternionComponents, q.data());
        store(unitOf(q), out);
    } else if constexpr (Kind == Interpolation::Quaternion) {
        const Quaternion u0 = unitOf(rowOf<kQuaternionComponents>(rows.row(at.key)));
        const Quaternion u1 = unitOf(rowOf<kQuaternionComponents>(rows.row(at.key + 1)));
        store(quaternionBlend(u0, u1, t), out);
    } else if constexpr (Kind == Interpolation::Orientation) {
        const Quaternion q0 = rotationQuaternion(rowOf<4>(rows.row(at.key)));
        const Quaternion q1 = rotationQuaternion(rowOf<4>(rows.row(at.key + 1)));
        store(quaternionRotation(quaternionBlend(q0, q1, t)), out);
    } else {
        const auto u0 = unitOf(rowOf<kNormalComponents>(rows.row(at.key)));
        const auto u1 = unitOf(rowOf<kNormalComponents>(rows.row(at.key + 1)));
        store(sphericalBlend(u0, u1, dotOf(u0, u1), t), out);
    }
}

// The interpolator's value at the bracket's place, width components.
template <Interpolation Kind>
void interpolateAt(const ValueRows& rows, const Bracket& at, std::ptrdiff_t width, double* out) {
    constexpr bool kCubic = Kind == Interpolation::Cubic || Kind == Interpolation::CubicQuaternion;
    if (at.place == Bracket::Place::Between) {
        blend<Kind>(rows, at, width, out);
    } else if (at.place == Bracket::Place::Hold) {
        copyRow(rows.row(kCubic ? at.key * kCubicRowsPerKey + kCubicValueRow : at.key), width, out);
    } else {
        std::fill(out, out + width, at.t);
    }
}

// A table of interpolators. With offsets, interpolator m has the keys
// offsets[m] to offsets[m + 1] - 1 and their rows of values (rowsPerKey a
// key, width columns); without, every interpolator has all keyCount keys,
// and interpolator p's rows are column block p of values' rows of
// points * width. Fraction m is fractions[m * fractionStride]. rows null:
// every interpolator below count, else the count listed there; result m
// goes to out + m * width, no other row of out written. out shares no
// memory with the inputs.
struct InterpolationJob {
    Interpolation kind;
    const double* keys;
    std::ptrdiff_t keyCount;
    const std::ptrdiff_t* offsets;
    const double* values;
    std::ptrdiff_t width;
    std::ptrdiff_t points;
    const double* fractions;
    std::ptrdiff_t fractionStride;
    const std::ptrdiff_t* rows;
    std::ptrdiff_t count;
    double* out;

    std::ptrdiff_t interpolator(std::ptrdiff_t k) const { return rows == nullptr ? k : rows[k]; }
    std::ptrdiff_t firstKey(std::ptrdiff_t m) const { return offsets == nullptr ? 0 : offsets[m]; }
    std::ptrdiff_t keysOf(std::ptrdiff_t m) const { return offsets == nullptr ? keyCount : offsets[m + 1] - offsets[m]; }
    ValueRows rowsOf(std::ptrdiff_t m) const {
        if (offsets == nullptr) {
            return {values + m * width, points * width};
        }
        return {values + offsets[m] * rowsPerKey(kind) * width, width};
    }
    // Where interpolator m's fraction falls among its keys (inlined: it is
    // the inner step of every kind's loop).
    KESTREL_INLINE_STEP Bracket bracketFor(std::ptrdiff_t m) const {
        return bracketOf(keys + firstKey(m), keysOf(m), fractions[m * fractionStride]);
    }
};

// The one place of a shared-keys job's fraction, found once a call (at),
// or null for a job with offsets. The job selects an interpolator.
inline const Bracket* sharedBracket(const InterpolationJob& job, Bracket& at) {
    if (job.offsets != nullptr) {
        return nullptr;
    }
    at = bracketOf(job.keys, job.keyCount, job.fractions[0]);
    return &at;
}

// The reference for interpolator m, width components (shared: the job's
// sharedBracket).
template <Interpolation Kind>
void interpolateOne(const InterpolationJob& job, std::ptrdiff_t m, const Bracket* shared, std::ptrdiff_t width) {
    interpolateAt<Kind>(job.rowsOf(m), shared != nullptr ? *shared : job.bracketFor(m), width, job.out + m * width);
}

// What is wrong with the first interpolator of a job that cannot be
// evaluated: too few keys, a key not finite or below the one before, or a
// key's row the kind refuses; key is the row of keys (TooFewKeys: the
// number of keys).
struct InterpolationFault {
    enum class Kind { None, TooFewKeys, UnorderedKey, RefusedRow };
    Kind kind;
    std::ptrdiff_t interpolator;
    std::ptrdiff_t key;
};

// A kernel's passes over every key, and every key's row, of a job whose
// interpolators are all selected.
struct InterpolationChecks {
    // How many keys, from the second, are not at or above the key before
    // them (below it, or NaN beside it).
    std::ptrdiff_t (*keysOutOfOrder)(const double* keys, std::ptrdiff_t count);
    // Whether no row of count rows of width values (3 or 4) is one
    // refusesDirection refuses.
    bool (*directionsAccepted)(const double* rows, std::ptrdiff_t count, std::ptrdiff_t width);
};

// interpolation_scalar.cpp: the first fault over the selected
// interpolators, in increasing order (shared keys checked once, before any
// row; every key and row of directions, when all are selected, by the
// kernel's checks), the reference's checks, and the evaluation of a job
// that has no fault.
InterpolationFault firstFault(const InterpolationJob& job, const InterpolationChecks& checks);
std::ptrdiff_t referenceKeysOutOfOrder(const double* keys, std::ptrdiff_t count);
bool referenceDirectionsAccepted(const double* rows, std::ptrdiff_t count, std::ptrdiff_t width);
void interpolateRows(const InterpolationJob& job);

}  // namespace affinekit

#endif
