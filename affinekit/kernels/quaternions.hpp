// Quaternions: rotations as (x, y, z, w), the order glTF and three.js keep
// (USD writes the real part w first), and their conversions to and from the
// axis-angle rotations (x, y, z, a) of rotMatrix. Each conversion is one
// written statement, row by row; both directions are exact to these
// statements, not inverse to each other to the bit (each rounds).
//
// Rotation to quaternion, (x, y, z, a) read as rotMatrix reads it:
//   - no rotation (rotMatrix's identity: the angle's remainder modulo the
//     full turn below 1e-300): (0, 0, 0, 1);
//   - else the axis made unit length as rotMatrix makes it (a zero axis is
//     refused, as rotMatrix refuses it), h = a * 0.5, s = sin(h),
//     c = cos(h) (circular.hpp's sineAndCosine): (x*s, y*s, z*s, c).
//
// Quaternion to rotation, (x, y, z, w) four finite numbers not all zero
// (anything else is refused), the rotation of q / |q|:
//   - w < 0: all four negated (q and -q are one rotation; the angle then
//     lies in [0, pi]);
//   - the four scaled by the power of two that brings the largest of x, y, z
//     into [0.5, 1) when x*x + y*y + z*z is not a normal number (as an axis
//     is before its length is taken; exact, and atan2 below sees the same
//     ratio), else left as they are;
//   - l = sqrt(x*x + y*y + z*z); l = 0 (no vector part): (0, 1, 0, 0), the
//     default rotation;
//   - else (x / l, y / l, z / l, 2 * atan2(l, w)), atan2 circular.hpp's
//     arcTangent.
//
// The matrix of a quaternion (x, y, z, w) that refusesQuaternion does not
// refuse, the rotation of q / |q| in row vectors (QuaternionRotation):
//   - x, y and z all zero: no rotation (the factor is left out);
//   - the four scaled by the power of two that brings the largest into
//     [0.5, 1) when n = x*x + y*y + z*z + w*w is not a normal number (exact);
//   - s = 2 / n; xs = x*s, ys = y*s, zs = z*s; wx = w*xs, wy = w*ys,
//     wz = w*zs, xx = x*xs, xy = x*ys, xz = x*zs, yy = y*ys, yz = y*zs,
//     zz = z*zs; the rows
//       1 - (yy + zz)  xy + wz        xz - wy        0
//       xy - wz        1 - (xx + zz)  yz + wx        0
//       xz + wy        yz - wx        1 - (xx + yy)  0
//       0              0              0              1
//   - the inverse is the matrix of the conjugate (-x, -y, -z, w): the
//     transpose, to the bit (a + (-b) is a - b).
#ifndef KESTREL_AFFINEKIT_QUATERNIONS_HPP
#define KESTREL_AFFINEKIT_QUATERNIONS_HPP

#include "../../common/kernels/vectors.hpp"
#include "circular.hpp"
#include "matrices.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace affinekit {

constexpr std::size_t kQuaternionComponents = 4;
using Quaternion = std::array<double, kQuaternionComponents>;
constexpr Quaternion kNoRotationQuaternion = {0.0, 0.0, 0.0, 1.0};

// The quaternion of an axis-angle rotation that rotMatrix does not refuse
// (Rotation::refuses says which it does).
inline Quaternion rotationQuaternion(const std::array<double, 4>& rotation) {
    double x = rotation[0], y = rotation[1], z = rotation[2];
    const double a = rotation[3];
    if (isNoRotation(a) || !normaliseAxis(x, y, z)) {
        return kNoRotationQuaternion;
    }
    double s, c;
    sineAndCosine(a * 0.5, s, c);
    return {x * s, y * s, z * s, c};
}

// Whether N values are no direction at all: one that is not finite, or all
// zero. Without branches, as a table of keys is checked whole before any is
// used: x - x is 0 for a finite x and NaN otherwise, and the sum of
// magnitudes is above 0 unless every component is zero (an overflow to
// infinity is still above 0).
template <std::size_t N>
bool refusesDirection(const double* row) {
    double unbounded = row[0] - row[0];
    double magnitude = std::fabs(row[0]);
    for (std::size_t i = 1; i < N; ++i) {
        unbounded += row[i] - row[i];
        magnitude += std::fabs(row[i]);
    }
    return !(unbounded == 0.0 && magnitude > 0.0);
}

// Whether no row of a table of N-value rows is refused by
// refusesDirection, by the same tests on the values' bits, counted over the
// whole table without a branch (a pass over every key's row before any is
// used; integers, so that the compiler may take rows side by side): a value
// is not finite when its exponent bits are all set, and a row is zero when
// nothing but sign bits is set in it.
template <std::size_t N>
bool noDirectionRefused(const double* rows, std::ptrdiff_t count) {
    constexpr std::uint64_t kExponent = 0x7ff0000000000000u;
    std::uint64_t unbounded = 0;
    std::uint64_t zeroRows = 0;
    for (std::ptrdiff_t r = 0; r < count; ++r) {
        std::uint64_t bits[N];
        std::memcpy(bits, rows + r * static_cast<std::ptrdiff_t>(N), sizeof(bits));
        std::uint64_t set = 0;
        for (std::size_t i = 0; i < N; ++i) {
            unbounded += (bits[i] & kExponent) == kExponent;
            set |= bits[i];
        }
        zeroRows += (set << 1) == 0;
    }
    return unbounded == 0 && zeroRows == 0;
}

// Whether q is no rotation at all: a component that is not finite, or all
// four zero.
inline bool refusesQuaternion(const Quaternion& q) { return refusesDirection<kQuaternionComponents>(q.data()); }

// The axis-angle rotation of a quaternion that refusesQuaternion does not
// refuse.
inline std::array<double, 4> quaternionRotation(const Quaternion& q) {
    const double sign = q[3] < 0.0 ? -1.0 : 1.0;
    double x = sign * q[0], y = sign * q[1], z = sign * q[2], w = sign * q[3];
    const int exponent = kestrel_native::rangeExponent(x, y, z, x * x + y * y + z * z);
    if (exponent != 0) {
        x = std::ldexp(x, exponent);
        y = std::ldexp(y, exponent);
        z = std::ldexp(z, exponent);
        w = std::ldexp(w, exponent);
    }
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0) {
        return kRotDefaults;
    }
    return {x / length, y / length, z / length, 2.0 * arcTangent(length, w)};
}

inline double squaredLengthOf(const Quaternion& q) {
    return q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
}

// The rotation of a quaternion, as a factor of the node transform.
struct QuaternionRotation {
    static constexpr std::size_t kComponents = kQuaternionComponents;
    static constexpr std::size_t kBuilderArgs = kQuaternionComponents;

    static constexpr Quaternion defaults() { return kNoRotationQuaternion; }

    static bool refuses(const Quaternion& q) { return refusesQuaternion(q); }

    // No rotation when the vector part is zero; else the components scaled
    // into range, and their conjugate for the inverse.
    static Request request(const Quaternion& v, BuilderArgs<kQuaternionComponents>& args) {
        if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0) {
            return Request::Identity;
        }
        Quaternion q = v;
        kestrel_native::rescaleIfOutOfRange(q, squaredLengthOf(q));
        args = {q, {-q[0], -q[1], -q[2], q[3]}};
        return Request::Transform;
    }

    static MatrixValues values(const Quaternion& q) {
        const double x = q[0], y = q[1], z = q[2], w = q[3];
        const double s = 2.0 / squaredLengthOf(q);
        const double xs = x * s, ys = y * s, zs = z * s;
        const double wx = w * xs, wy = w * ys, wz = w * zs;
        const double xx = x * xs, xy = x * ys, xz = x * zs;
        const double yy = y * ys, yz = y * zs, zz = z * zs;
        return {1.0 - (yy + zz), xy + wz,         xz - wy,         0.0,
                xy - wz,         1.0 - (xx + zz), yz + wx,         0.0,
                xz + wy,         yz - wx,         1.0 - (xx + yy), 0.0,
                0.0,             0.0,             0.0,             1.0};
    }
};

// A table of rotations converted, row by row: rotations (x, y, z, a),
// width columns a row read as rotMatrices reads them (missing ones the
// defaults), to quaternions, or quaternions (four columns) to rotations.
// rows null: every row below count, else the count listed there; row n's
// result goes to out + 4 n. Every row is one the statement accepts; out
// shares no memory with the table.
struct QuaternionJob {
    bool toQuaternions;
    const double* values;
    std::ptrdiff_t width;
    const std::ptrdiff_t* rows;
    std::ptrdiff_t count;
    double* out;

    std::ptrdiff_t row(std::ptrdiff_t k) const { return rows == nullptr ? k : rows[k]; }
};

// The reference for row n of a job.
inline void convertRow(const QuaternionJob& job, std::ptrdiff_t n) {
    std::array<double, 4> v = kRotDefaults;
    const double* const values = job.values + n * job.width;
    for (std::ptrdiff_t i = 0; i < job.width && i < 4; ++i) {
        v[static_cast<std::size_t>(i)] = values[i];
    }
    const std::array<double, 4> converted = job.toQuaternions ? rotationQuaternion(v) : quaternionRotation(v);
    for (std::size_t i = 0; i < kQuaternionComponents; ++i) {
        job.out[n * 4 + static_cast<std::ptrdiff_t>(i)] = converted[i];
    }
}

inline void referenceQuaternionRows(const QuaternionJob& job) {
    for (std::ptrdiff_t k = 0; k < job.count; ++k) {
        convertRow(job, job.row(k));
    }
}

}  // namespace affinekit

#endif
