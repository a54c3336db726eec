// The length of a vector without overflow or underflow, as the
// rotation axis, the frustum planes and the interpolated rotations and
// normals are normalised.
#ifndef KESTREL_NATIVE_VECTORS_HPP
#define KESTREL_NATIVE_VECTORS_HPP

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrel_native {

// When the squared length of a finite, non-zero vector leaves the normal
// double range, the plain formula would refuse it or collapse it to zero.
// Scaling every component by the same power of two is exact and brings the
// largest one into [0.5, 1), so the squared length is normal. Returns the
// power of two to scale by (its exponent negated), 0 when none is needed.
template <std::size_t N>
inline int rangeExponent(const std::array<double, N>& v, double squaredLength) {
    const int kind = std::fpclassify(squaredLength);
    const bool outOfRange = kind == FP_ZERO || kind == FP_SUBNORMAL || kind == FP_INFINITE;
    if (!outOfRange) {
        return 0;
    }
    double largest = 0.0;
    for (double component : v) {
        if (!std::isfinite(component)) {
            return 0;
        }
        largest = std::max(largest, std::fabs(component));
    }
    if (largest == 0.0) {
        return 0;
    }
    int exponent = 0;
    std::frexp(largest, &exponent);
    return -exponent;
}

inline int rangeExponent(double x, double y, double z, double squaredLength) {
    return rangeExponent(std::array<double, 3>{x, y, z}, squaredLength);
}

// The vector scaled by rangeExponent's power of two; whether it was.
template <std::size_t N>
inline bool rescaleIfOutOfRange(std::array<double, N>& v, double squaredLength) {
    const int exponent = rangeExponent(v, squaredLength);
    for (std::size_t i = 0; exponent != 0 && i < N; ++i) {
        v[i] = std::ldexp(v[i], exponent);
    }
    return exponent != 0;
}

inline void rescaleIfOutOfRange(double& x, double& y, double& z, double squaredLength) {
    const int exponent = rangeExponent(x, y, z, squaredLength);
    if (exponent != 0) {
        x = std::ldexp(x, exponent);
        y = std::ldexp(y, exponent);
        z = std::ldexp(z, exponent);
    }
}

}  // namespace kestrel_native

#endif
