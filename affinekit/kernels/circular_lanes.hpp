// The circular functions of circular.hpp for V::kLanes values side by
// side: every branch computed and each lane's chosen, so that a lane holds
// what the branch it takes gives alone. V is a lane type of node_body.hpp's
// (circular.hpp's ScalarLane for the reference). Included inside a
// namespace of the including file's, after KERNEL_TARGET: by circular.hpp
// for the reference, and by each SIMD kernel's file for its lanes.

// c[0] + z * (c[1] + z * (... + z * c[N - 1])).
template <class V, std::size_t N>
KERNEL_TARGET KESTREL_INLINE_STEP void hornerOf(const typename V::Reg& z, const std::array<double, N>& c,
                                                typename V::Reg& sum) {
    sum = V::broadcast(c[N - 1]);
    for (std::size_t k = N - 1; k-- > 0;) {
        sum = V::add(V::broadcast(c[k]), V::mul(z, sum));
    }
}

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void arcCosineOf(const typename V::Reg& c, typename V::Reg& arc) {
    using Reg = typename V::Reg;
    const Reg one = V::broadcast(1.0);
    const Reg halfPiHigh = V::broadcast(affinekit::kHalfPiHigh);
    const Reg halfPiLow = V::broadcast(affinekit::kHalfPiLow);
    const auto negative = V::less(c, V::broadcast(0.0));
    const Reg magnitude = V::select(negative, V::negate(c), c);
    const auto halved = V::less(V::broadcast(affinekit::kDirectArcSineBelow), magnitude);
    const Reg z = V::select(halved, V::mul(V::sub(one, magnitude), V::broadcast(0.5)), V::mul(c, c));
    const Reg x = V::select(halved, V::sqrt(z), c);
    Reg series;
    hornerOf<V>(z, affinekit::circular::kArcSine, series);
    const Reg tail = V::mul(x, V::mul(z, series));
    const Reg direct = V::sub(halfPiHigh, V::sub(c, V::sub(halfPiLow, tail)));
    const Reg arcSine = V::add(x, tail);
    const Reg two = V::broadcast(2.0);
    const Reg fromOne = V::mul(two, arcSine);
    const Reg fromMinusOne = V::mul(two, V::sub(halfPiHigh, V::sub(arcSine, halfPiLow)));
    arc = V::select(halved, V::select(negative, fromMinusOne, fromOne), direct);
}

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void sineAndCosineOf(const typename V::Reg& x, typename V::Reg& sine,
                                                       typename V::Reg& cosine) {
    using Reg = typename V::Reg;
    const Reg one = V::broadcast(1.0);
    const Reg rounding = V::broadcast(affinekit::kRounding);
    const Reg j = V::sub(V::add(V::mul(x, V::broadcast(affinekit::kTwoOverPi)), rounding), rounding);
    const Reg high = V::sub(x, V::mul(j, V::broadcast(affinekit::kHalfPi1)));
    const Reg r = V::sub(V::sub(high, V::mul(j, V::broadcast(affinekit::kHalfPi2))),
                         V::mul(j, V::broadcast(affinekit::kHalfPi3)));
    const Reg z = V::mul(r, r);
    Reg sineSeries, cosineSeries;
    hornerOf<V>(z, affinekit::circular::kSine, sineSeries);
    hornerOf<V>(z, affinekit::circular::kCosine, cosineSeries);
    const Reg s = V::add(r, V::mul(r, V::mul(z, sineSeries)));
    const Reg c = V::add(one, V::mul(z, cosineSeries));
    // q = j mod 4, from floor(j / 4): j / 4 rounded, less one where that
    // rounded up.
    const Reg quarter = V::mul(j, V::broadcast(0.25));
    const Reg nearest = V::sub(V::add(quarter, rounding), rounding);
    const Reg floor = V::select(V::less(quarter, nearest), V::sub(nearest, one), nearest);
    const Reg q = V::sub(j, V::mul(floor, V::broadcast(4.0)));
    const auto second = V::equal(q, one);
    const auto third = V::equal(q, V::broadcast(2.0));
    const auto fourth = V::equal(q, V::broadcast(3.0));
    sine = V::select(second, c, V::select(third, V::negate(s), V::select(fourth, V::negate(c), s)));
    cosine = V::select(second, V::negate(s), V::select(third, V::negate(c), V::select(fourth, s, c)));
}

template <class V>
KERNEL_TARGET KESTREL_INLINE_STEP void arcTangentOf(const typename V::Reg& y, const typename V::Reg& x,
                                                    typename V::Reg& angle) {
    using Reg = typename V::Reg;
    const Reg one = V::broadcast(1.0);
    const auto steep = V::less(x, y);
    const Reg u = V::div(V::select(steep, x, y), V::select(steep, y, x));
    const auto shifted = V::less(V::broadcast(affinekit::kShiftedArcTangentAbove), u);
    const Reg v = V::select(shifted, V::div(V::sub(u, one), V::add(u, one)), u);
    const Reg z = V::mul(v, v);
    Reg series;
    hornerOf<V>(z, affinekit::circular::kArcTangent, series);
    const Reg a = V::add(v, V::mul(v, V::mul(z, series)));
    const Reg fromQuarter =
        V::add(V::broadcast(affinekit::kQuarterPiHigh), V::add(a, V::broadcast(affinekit::kQuarterPiLow)));
    const Reg flat = V::select(shifted, fromQuarter, a);
    const Reg fromHalf =
        V::sub(V::broadcast(affinekit::kHalfPiHigh), V::sub(flat, V::broadcast(affinekit::kHalfPiLow)));
    angle = V::select(steep, fromHalf, flat);
}
