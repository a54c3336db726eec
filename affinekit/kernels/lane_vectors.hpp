// What the SIMD bodies of interpolation and of the quaternion conversions
// share: vectors of N components in lanes (one value a lane in each of N
// registers), their dot product and unit length as the reference forms
// them, and Paired, a lane type of twice the lanes. V is node_body.hpp's
// lane type. Included by a kernel file inside its own anonymous namespace,
// after KERNEL_TARGET, with circular_lanes.hpp, before quaternion_body.hpp
// and interpolation_body.hpp.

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

// a with its sign flipped where negative.
template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP typename V::Reg laneMagnitude(typename V::Reg a) {
    return V::select(V::less(a, V::broadcast(0.0)), V::negate(a), a);
}
