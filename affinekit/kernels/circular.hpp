// The circular functions of the spherical blend, each one written
// statement (as the rest of a blend is), so that every kernel and the
// plain-Python statement of the tests give its bits, and no library call
// stands in a loop that lanes could run side by side.
//
// Polynomials are Taylor series, their coefficients the series' own rounded
// to nearest, evaluated by Horner's rule in z = x * x; each stops where the
// next term is below 2^-56 of the result over its whole range.
//
//   asin(x), |x| <= 0.5:  x + x * (z * A(z)), A's coefficients
//       (2k)! / (4^k (k!)^2 (2k + 1)) for k = 1..23.
//   sin(r), |r| <= pi/4:  r + r * (z * S(z)), S's (-1)^k / (2k + 1)!, k = 1..8.
//   cos(r), |r| <= pi/4:  1 + z * C(z), C's (-1)^k / (2k)!, k = 1..8.
//
// pi / 2 is kHalfPiHigh + kHalfPiLow (the double nearest it and the double
// nearest the rest).
//
// arcCosine(c), c in [-1, 1]:
//   - |c| <= 0.5: kHalfPiHigh - (c - (kHalfPiLow - c * (z * A(z)))), z = c * c;
//   - c > 0.5: z = (1 - c) * 0.5 (exact), w = sqrt(z): 2 * (w + w * (z * A(z)));
//   - c < -0.5: z = (1 + c) * 0.5 (exact), w = sqrt(z):
//     2 * (kHalfPiHigh - ((w + w * (z * A(z))) - kHalfPiLow)).
// sineAndCosine(x), x in [0, pi]: j = 0 when x <= kQuarterPi, 1 when
// x <= kThreeQuarterPi, else 2; r = (x - j * kHalfPiHigh) - j * kHalfPiLow
// (the first difference exact); then (sin, cos) is (S, C) for j = 0,
// (C, -S) for j = 1 and (-S, -C) for j = 2, with S and C the polynomials
// above at r.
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
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kThreeQuarterPi = 2.356194490192345;
constexpr double kDirectArcSineBelow = 0.5;  // |c| up to it: asin(c) directly

constexpr std::size_t kArcSineTerms = 23;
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

template <std::size_t N>
constexpr std::array<double, N> sineCoefficients() {
    std::array<double, N> c{};
    for (std::size_t k = 1; k <= N; ++k) {
        const double term = 1.0 / static_cast<double>(factorial(2 * k + 1));
        c[k - 1] = k % 2 == 1 ? -term : term;
    }
    return c;
}

template <std::size_t N>
constexpr std::array<double, N> cosineCoefficients() {
    std::array<double, N> c{};
    for (std::size_t k = 1; k <= N; ++k) {
        const double term = 1.0 / static_cast<double>(factorial(2 * k));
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
constexpr std::array<double, kSineTerms> kSine = sineCoefficients<kSineTerms>();
constexpr std::array<double, kCosineTerms> kCosine = cosineCoefficients<kCosineTerms>();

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
    static bool less(double a, double b) { return a < b; }
    static double select(bool m, double a, double b) { return m ? a : b; }
};

// The statements for the reference, one value at a time.
#define KERNEL_TARGET
#include "circular_lanes.hpp"
#undef KERNEL_TARGET

}  // namespace affinekit

#endif
