// The circular functions of the quaternion statements (the spherical
// blend, rotations to quaternions and back), each one written statement (as
// the rest of a blend is), so that every kernel and the plain-Python
// statement of the tests give its bits, and no library call stands in a
// loop that lanes could run side by side. Each is within about an ulp of
// the C library's (two at most).
//
// Polynomials are Taylor series, their coefficients the series' own rounded
// to nearest, evaluated by Horner's rule in z = x * x; each stops where the
// next term is below 2^-56 of the result over its whole range.
//
//   asin(x), |x| <= 0.5:  x + x * (z * A(z)), A's coefficients
//       (2k)! / (4^k (k!)^2 (2k + 1)) for k = 1..23.
//   atan(x), |x| <= 0.5:  x + x * (z * T(z)), T's (-1)^k / (2k + 1), k = 1..26.
//   sin(r), |r| <= pi/4:  r + r * (z * S(z)), S's (-1)^k / (2k + 1)!, k = 1..8.
//   cos(r), |r| <= pi/4:  1 + z * C(z), C's (-1)^k / (2k)!, k = 1..8.
//
// pi / 2 is kHalfPiHigh + kHalfPiLow (the double nearest it and the double
// nearest the rest), and pi / 4 kQuarterPiHigh + kQuarterPiLow; for
// reducing an angle it is also kHalfPi1 + kHalfPi2 + kHalfPi3 (the first two
// of 33 bits, so that j times either is exact for |j| < 2^20).
//
// arcCosine(c), c in [-1, 1]:
//   - |c| <= 0.5: kHalfPiHigh - (c - (kHalfPiLow - c * (z * A(z)))), z = c * c;
//   - else z = (1 - |c|) * 0.5 (exact), w = sqrt(z), asin(w) = w + w * (z * A(z)):
//     2 * asin(w) for c > 0, 2 * (kHalfPiHigh - (asin(w) - kHalfPiLow)) for c < 0.
// sineAndCosine(x), |x| <= kReducibleUpTo: j = (x * kTwoOverPi + kRounding)
// - kRounding (the integer nearest, ties to even),
// r = ((x - j * kHalfPi1) - j * kHalfPi2) - j * kHalfPi3, and with
// q = j - 4 * floor(j / 4) (sin, cos) is (S, C) for q = 0, (C, -S) for 1,
// (-S, -C) for 2 and (-C, S) for 3, S and C the polynomials above at r. A
// larger or non-finite x takes the C library's sin and cos.
// arcTangent(y, x), y > 0 and x >= 0 (atan2 in the first quadrant): u =
// y / x when y <= x, else x / y; v = (u - 1) / (u + 1) when u >
// kShiftedArcTangentAbove, else u; a = v + v * (z * T(z)) with z = v * v, and
// kQuarterPiHigh + (a + kQuarterPiLow) for the shifted v; the result that
// angle when y <= x, else kHalfPiHigh - (angle - kHalfPiLow).
#ifndef KESTREL_AFFINEKIT_CIRCULAR_HPP
#define KESTREL_AFFINEKIT_CIRCULAR_HPP

#include "../../common/kernels/kernel_step.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace affinekit {

constexpr double kHalfPiHigh = 1.5707963267948966;
constexpr double kHalfPiLow = 6.123233995736766e-17;
constexpr double kQuarterPiHigh = 0.7853981633974483;
constexpr double kQuarterPiLow = 3.061616997868383e-17;
constexpr double kHalfPi1 = 1.5707963267341256;
constexpr double kHalfPi2 = 6.077100506303966e-11;
constexpr double kHalfPi3 = 2.0222662487959506e-21;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kRounding = 6755399441055744.0;  // 1.5 * 2^52: x + it - it rounds x to an integer
constexpr double kReducibleUpTo = 524288.0;       // 2^19: |j| stays below 2^20
constexpr double kDirectArcSineBelow = 0.5;       // |c| up to it: asin(c) directly
constexpr double kShiftedArcTangentAbove = 0.5;  // u - 1 exact from it on

constexpr std::size_t kArcSineTerms = 23;
constexpr std::size_t kArcTangentTerms = 26;
constexpr std::size_t kSineTerms = 8;
constexpr std::size_t kCosineTerms = 8;

namespace circular {

// Exact in 64 bits for every term used (20! and binomial(46, 23) * 4^23 * 47
// fit), and exact in a double (below 2^53), so that each coefficient is one
// correctly rounded division.
constexpr std::uint64_t factorial(std::uint64_t n) { return n <= 1 ? 1 : n * factorial(n - 1); }

constexpr std::uint64_t binomialMiddle(std::uint64_t k) {
    std::uint64_t b = 1;
    for (std::uint64_t i = 1; i <= k; ++i) {
        b = b * (k + i) / i;
    }
    return b;
}

// (-1)^k / denominator(k) for k = 1..N.
template <std::size_t N, class Denominator>
constexpr std::array<double, N> alternatingCoefficients(Denominator denominator) {
    std::array<double, N> c{};
    for (std::size_t k = 1; k <= N; ++k) {
        const double term = 1.0 / static_cast<double>(denominator(k));
        c[k - 1] = k % 2 == 1 ? -term : term;
    }
    return c;
}

template <std::size_t N>
constexpr std::array<double, N> arcSineCoefficients() {
    std::array<double, N> c{};
    for (std::size_t k = 1; k <= N; ++k) {
        const std::uint64_t below = (std::uint64_t{1} << (2 * k)) * (2 * k + 1);
        c[k - 1] = static_cast<double>(binomialMiddle(k)) / static_cast<double>(below);
    }
    return c;
}

constexpr std::array<double, kArcSineTerms> kArcSine = arcSineCoefficients<kArcSineTerms>();
constexpr std::array<double, kArcTangentTerms> kArcTangent =
    alternatingCoefficients<kArcTangentTerms>([](std::uint64_t k) { return 2 * k + 1; });
constexpr std::array<double, kSineTerms> kSine =
    alternatingCoefficients<kSineTerms>([](std::uint64_t k) { return factorial(2 * k + 1); });
constexpr std::array<double, kCosineTerms> kCosine =
    alternatingCoefficients<kCosineTerms>([](std::uint64_t k) { return factorial(2 * k); });

}  // namespace circular

// One value at a time, for the reference: a lane type (the operations
// node_body.hpp names that circular_lanes.hpp uses) over doubles.
struct ScalarLane {
    using Reg = double;
    using Mask = bool;
    static double broadcast(double value) { return value; }
    static double add(double a, double b) { return a + b; }
    static double sub(double a, double b) { return a - b; }
    static double mul(double a, double b) { return a * b; }
    static double sqrt(double a) { return std::sqrt(a); }
    static double negate(double a) { return -a; }
    static double div(double a, double b) { return a / b; }
    static bool less(double a, double b) { return a < b; }
    static bool equal(double a, double b) { return a == b; }
    static double select(bool m, double a, double b) { return m ? a : b; }
};

// The statements for the reference, one value at a time.
#define KERNEL_TARGET
#include "circular_lanes.hpp"
#undef KERNEL_TARGET

// sin(x) and cos(x) for any x: the statement where it reduces x, the C
// library's beyond.
inline void sineAndCosine(double x, double& sine, double& cosine) {
    if (std::fabs(x) <= kReducibleUpTo) {
        sineAndCosineOf<ScalarLane>(x, sine, cosine);
    } else {
        sine = std::sin(x);
        cosine = std::cos(x);
    }
}

inline double arcTangent(double y, double x) {
    double angle;
    arcTangentOf<ScalarLane>(y, x, angle);
    return angle;
}

}  // namespace affinekit

#endif
