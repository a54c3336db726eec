// The body of every SIMD kernel, written once over a lane type. A kernel's
// file defines KERNEL_TARGET (its target attribute) and a lane type V with
//
//   kLanes, kGroups (registers of boxes taken together), Reg (kLanes
//   doubles), Lanes (a set of lanes, in the CPU's own form)
//   broadcast(double), mul, add, max (the x86 max: the second operand when
//   either is NaN);
//   atLeast(v, limit) and isNan(v) as Lanes; all(), both, either, butNot,
//   isEmpty(Lanes), bits(Lanes) (one bit a lane);
//   addIn(a, b, Lanes): a + b in the lanes given, a elsewhere;
//   Counts (a 64-bit integer a lane), noCounts(), countIn(Counts, Lanes):
//     one more in the lanes given; storeVerdicts(to, Counts, open): the
//     counts as kLanes verdicts, kNotCulled in the lanes of open;
//   load<Width>(rows, x, y, z): the first three values of kLanes rows,
//   gather(first, stride): first[lane * stride] in each lane,
//   transposeSquare(first, stride, columns): columns[k] = first[lane * stride + k]
//     for k < kLanes,
//   kFirstPlanes: how boxes keep their verdicts (PassCounts or FirstPlanes
//     below); FirstPlanes needs countOf(Index) in every lane,
//     countsEqual(Counts, Counts) and below(v, limit) (less, or NaN) as
//     Lanes, firstIn(first, Lanes, plane): the unsigned minimum in the
//     lanes given, and storeCounts(to, Counts),
//
// then includes this file, inside an anonymous namespace of its own.
//
// Points: kLanes points side by side, the same value and comparison as the
// scalar kernel. Point tables: one table a lane. Boxes: one box a lane, each
// taking the larger of its two products per term, as the reference does,
// and comparing their sum with the plane's threshold (PlaneTerms), which
// decides as the sum plus the plane's offset compared with the limit.
// Where a product is NaN the kernel may keep the NaN instead of the number,
// and then the sum is NaN. A sum that is not NaN decides exactly as the
// reference; a lane with a NaN sum is decided by the reference.

// One bit a lane (or a plane).
using LaneBits = std::uint64_t;

static_assert(sizeof(Index) == sizeof(std::int64_t), "verdicts are stored as 64-bit lanes");

// Loads that straddle a cache line cost about a third more on a long
// table (AVX-512, 10^4 points: 0.56 against 0.38 ns a test when the table
// starts 16 bytes past a 64-byte boundary, as numpy 1.16's arrays do).
// Rows of three (24 bytes) reach a boundary within eight rows, so those are
// tested one by one first; rows of four keep their start's offset.
constexpr std::uintptr_t kLineBytes = 64;
constexpr Index kMostRowsToALine = 8;

// How far ahead a long table's scan asks for its lines: the hardware's own
// prefetching leaves a scan of a table beyond the first-level cache waiting
// on its loads (AVX-512, 10^4 rows of three: 0.37 against 0.34 ns a test).
// A table the first-level cache holds is scanned faster without.
constexpr Index kPrefetchBytes = 2048;
constexpr Index kPrefetchMinBytes = 32 * 1024;

template <int Width>
inline Index rowsBeforeLine(const double* points, Index count) {
    if (Width != 3 || count < 4 * kMostRowsToALine) {
        return 0;
    }
    Index rows = 0;
    while (reinterpret_cast<std::uintptr_t>(points + rows * Width) % kLineBytes != 0 && rows < kMostRowsToALine) {
        ++rows;
    }
    return rows;
}

// A plane's factors a, b, c in registers, for points, tables and boxes.
template <class V>
struct PlaneFactors {
    typename V::Reg of[3];

    KERNEL_TARGET explicit PlaneFactors(const double* plane)
        : of{V::broadcast(plane[0]), V::broadcast(plane[1]), V::broadcast(plane[2])} {}

    // (a*x + b*y) + c*z, as planeValue sums it before d.
    KERNEL_TARGET KESTREL_INLINE_STEP typename V::Reg sumOfProducts(typename V::Reg x, typename V::Reg y,
                                                                    typename V::Reg z) const {
        return V::add(V::add(V::mul(of[0], x), V::mul(of[1], y)), V::mul(of[2], z));
    }

    // The same of a point held as columns (x, y, z from point on).
    KERNEL_TARGET KESTREL_INLINE_STEP typename V::Reg sumOfProducts(const typename V::Reg* point) const {
        return sumOfProducts(point[0], point[1], point[2]);
    }
};

// A plane as points are tested against it: its factors, its d, and the limit.
template <class V>
struct PointPlane {
    PlaneFactors<V> factors;
    typename V::Reg offset;
    typename V::Reg limit;

    KERNEL_TARGET PointPlane(const double* plane, double limitValue)
        : factors(plane), offset(V::broadcast(plane[3])), limit(V::broadcast(limitValue)) {}

    // Which of kLanes points are inside, as isInside decides.
    KERNEL_TARGET KESTREL_INLINE_STEP typename V::Lanes inside(typename V::Reg x, typename V::Reg y,
                                                               typename V::Reg z) const {
        return V::atLeast(V::add(factors.sumOfProducts(x, y, z), offset), limit);
    }
};

// Rows j on, two registers of points a step, one branch for both, while
// two registers of rows remain; j is left at the first row not tested.
// Prefetch: the lines a few steps on are asked for meanwhile.
template <class V, int Width, bool Prefetch>
KERNEL_TARGET KESTREL_INLINE_STEP bool anyInsideByPairs(const PointPlane<V>& plane, const double* points,
                                                        Index count, Index& j) {
    using Reg = typename V::Reg;
    constexpr Index kStepBytes = 2 * V::kLanes * Width * Index(sizeof(double));
    for (; j + 2 * V::kLanes <= count; j += 2 * V::kLanes) {
        if (Prefetch) {
            const char* const ahead = reinterpret_cast<const char*>(points + j * Width) + kPrefetchBytes;
            for (Index line = 0; line < kStepBytes; line += Index(kLineBytes)) {
                __builtin_prefetch(ahead + line);
            }
        }
        Reg x0, y0, z0, x1, y1, z1;
        V::template load<Width>(points + j * Width, x0, y0, z0);
        V::template load<Width>(points + (j + V::kLanes) * Width, x1, y1, z1);
        if (!V::isEmpty(V::either(plane.inside(x0, y0, z0), plane.inside(x1, y1, z1)))) {
            return true;
        }
    }
    return false;
}

template <class V, int Width>
KERNEL_TARGET bool anyPointInsideOfWidth(const double* plane, const double* points, Index count,
                                         double limit) {
    using Reg = typename V::Reg;
    const PointPlane<V> inRegisters(plane, limit);
    Index j = 0;
    for (const Index aligned = rowsBeforeLine<Width>(points, count); j < aligned; ++j) {
        if (isInside(plane, points + j * Width, limit)) {
            return true;
        }
    }
    const bool pastFirstCache = count * Width * Index(sizeof(double)) >= kPrefetchMinBytes;
    if (pastFirstCache ? anyInsideByPairs<V, Width, true>(inRegisters, points, count, j)
                       : anyInsideByPairs<V, Width, false>(inRegisters, points, count, j)) {
        return true;
    }
    for (; j + V::kLanes <= count; j += V::kLanes) {
        Reg x, y, z;
        V::template load<Width>(points + j * Width, x, y, z);
        if (!V::isEmpty(inRegisters.inside(x, y, z))) {
            return true;
        }
    }
    for (; j < count; ++j) {
        if (isInside(plane, points + j * Width, limit)) {
            return true;
        }
    }
    return false;
}

// A small table's points stay in registers while every plane is tested;
// a larger one is read again for each plane.
constexpr Index kHeldChunks = 4;

template <class V, int Width>
KERNEL_TARGET Index firstCullingPlaneOfWidth(const double* planes, Index planeCount, const double* points,
                                             Index count, double limit) {
    using Reg = typename V::Reg;
    const Index chunks = count / V::kLanes;
    const double* plane = planes;
    if (chunks > kHeldChunks) {
        for (Index i = 0; i < planeCount; ++i, plane += 4) {
            if (!anyPointInsideOfWidth<V, Width>(plane, points, count, limit)) {
                return i;
            }
        }
        return kNotCulled;
    }
    Reg xs[kHeldChunks], ys[kHeldChunks], zs[kHeldChunks];
    for (Index k = 0; k < chunks; ++k) {
        V::template load<Width>(points + k * V::kLanes * Width, xs[k], ys[k], zs[k]);
    }
    for (Index i = 0; i < planeCount; ++i, plane += 4) {
        const PointPlane<V> inRegisters(plane, limit);
        bool inside = false;
        for (Index k = 0; k < chunks && !inside; ++k) {
            inside = !V::isEmpty(inRegisters.inside(xs[k], ys[k], zs[k]));
        }
        for (Index j = chunks * V::kLanes; j < count && !inside; ++j) {
            inside = isInside(plane, points + j * Width, limit);
        }
        if (!inside) {
            return i;
        }
    }
    return kNotCulled;
}

template <class V>
KERNEL_TARGET Index firstCullingPlaneSimd(const double* planes, Index planeCount, const double* points,
                                          Index count, Index width, double limit) {
    return width == 3 ? firstCullingPlaneOfWidth<V, 3>(planes, planeCount, points, count, limit)
                      : firstCullingPlaneOfWidth<V, 4>(planes, planeCount, points, count, limit);
}

// Boxes are taken Groups registers at a time, so that each plane's scalar
// work serves Groups * kLanes boxes. Lane bits run group after group in one
// mask. A box's coordinates are kept by side (low 0, high 1), then axis.
template <class V, int Groups>
struct LaneBoxes {
    typename V::Reg corner[2][3][Groups];
};

// What a register of lanes knows while the planes go by, kept one of two
// ways, as the lane type says (V::kFirstPlanes). Both also sum, in each
// lane, the values it was tested with, so that a NaN among them shows at
// the end (an infinity may make the sum NaN too, which only costs an exact
// look).
//
// PassCounts: the lanes still undecided, as a set, and in each lane the
// number of planes it was inside before the first that culls it: its
// verdict, once the lanes still undecided after the last plane are set to
// kNotCulled. Only the values of a lane's planes up to its verdict are
// summed.
template <class V>
struct PassCounts {
    typename V::Lanes undecided;
    typename V::Reg values;
    typename V::Counts passed;

    static constexpr Index kPlanesPerCheck = 1;

    KERNEL_TARGET static PassCounts fresh() { return {V::all(), V::broadcast(0.0), V::noCounts()}; }

    // Plane i's sums, tested against its threshold.
    KERNEL_TARGET KESTREL_INLINE_STEP void take(typename V::Reg sum, typename V::Reg threshold, Index) {
        values = V::addIn(values, sum, undecided);
        undecided = V::both(undecided, V::atLeast(sum, threshold));
        passed = V::countIn(passed, undecided);
    }

    KERNEL_TARGET typename V::Lanes stillUndecided() const { return undecided; }

    KERNEL_TARGET void storeVerdicts(Index* to) const { V::storeVerdicts(to, passed, undecided); }
};

// FirstPlanes: in each lane, the first plane it was outside of, as the
// unsigned minimum of the planes it was outside of so far (all ones,
// kNotCulled, until the first), which takes one instruction where the
// counts take two; every plane's value is summed. Whether lanes are still
// undecided is looked at every other plane: a look costs as much as a
// plane's bookkeeping, and a block decided early tests one plane more.
template <class V>
struct FirstPlanes {
    typename V::Counts first;
    typename V::Reg values;

    static constexpr Index kPlanesPerCheck = 2;

    KERNEL_TARGET static FirstPlanes fresh() { return {V::countOf(kNotCulled), V::broadcast(0.0)}; }

    KERNEL_TARGET KESTREL_INLINE_STEP void take(typename V::Reg sum, typename V::Reg threshold, Index i) {
        values = V::add(values, sum);
        first = V::firstIn(first, V::below(sum, threshold), V::countOf(i));
    }

    KERNEL_TARGET typename V::Lanes stillUndecided() const {
        return V::countsEqual(first, V::countOf(kNotCulled));
    }

    KERNEL_TARGET void storeVerdicts(Index* to) const { V::storeCounts(to, first); }
};

template <class V>
using Tally = typename std::conditional<V::kFirstPlanes, FirstPlanes<V>, PassCounts<V>>::type;

// Plane i's test of the block's boxes, with the plane's terms (PlaneTerms).
// Each term takes the larger of its two products: for boxes whose lows are
// at most their highs (Ordered), the one on the plane's side, Sides being
// a constant so that the boxes stay in registers (picked at run time, they
// went through memory); otherwise the larger of both. False when no lane
// is undecided after a plane whose lanes are looked at.
template <class V, int Groups, bool Ordered, unsigned Sides>
KERNEL_TARGET KESTREL_INLINE_STEP bool testPlane(const double* plane, const PlaneTerms& terms, Index i,
                                                 const LaneBoxes<V, Groups>& boxes, Tally<V> (&tallies)[Groups]) {
    using Reg = typename V::Reg;
    const PlaneFactors<V> factors(plane);
    const Reg threshold = V::broadcast(terms.threshold);
    for (int g = 0; g < Groups; ++g) {
        Reg products[3];
        for (int axis = 0; axis < 3; ++axis) {
            const Reg factor = factors.of[axis];
            products[axis] = Ordered ? V::mul(factor, boxes.corner[(Sides >> axis) & 1][axis][g])
                                     : V::max(V::mul(factor, boxes.corner[0][axis][g]),
                                              V::mul(factor, boxes.corner[1][axis][g]));
        }
        tallies[g].take(V::add(V::add(products[0], products[1]), products[2]), threshold, i);
    }
    if ((i + 1) % Tally<V>::kPlanesPerCheck != 0) {
        return true;
    }
    typename V::Lanes undecided = tallies[0].stillUndecided();
    for (int g = 1; g < Groups; ++g) {
        undecided = V::either(undecided, tallies[g].stillUndecided());
    }
    return !V::isEmpty(undecided);
}

template <class V, int Groups, bool Ordered>
KERNEL_TARGET KESTREL_INLINE_STEP bool testPlaneOfSides(const double* plane, const PlaneTerms& terms, Index i,
                                                        const LaneBoxes<V, Groups>& boxes,
                                                        Tally<V> (&tallies)[Groups]) {
    if (!Ordered) {
        return testPlane<V, Groups, false, 0>(plane, terms, i, boxes, tallies);
    }
    switch (terms.sides) {
        case 0: return testPlane<V, Groups, true, 0>(plane, terms, i, boxes, tallies);
        case 1: return testPlane<V, Groups, true, 1>(plane, terms, i, boxes, tallies);
        case 2: return testPlane<V, Groups, true, 2>(plane, terms, i, boxes, tallies);
        case 3: return testPlane<V, Groups, true, 3>(plane, terms, i, boxes, tallies);
        case 4: return testPlane<V, Groups, true, 4>(plane, terms, i, boxes, tallies);
        case 5: return testPlane<V, Groups, true, 5>(plane, terms, i, boxes, tallies);
        case 6: return testPlane<V, Groups, true, 6>(plane, terms, i, boxes, tallies);
        default: return testPlane<V, Groups, true, 7>(plane, terms, i, boxes, tallies);
    }
}

// Inlined into the block loop (KESTREL_INLINE_STEP: called, the boxes'
// registers went through memory, a third of the AVX-512 kernel's time at
// 10^4 boxes), as is cullLaneBoxes.
//
// Verdicts of the boxes held, without a branch per box. Returns the lanes
// whose sum of values is NaN, which the reference decides.
template <class V, int Groups, bool Ordered>
KERNEL_TARGET KESTREL_INLINE_STEP LaneBits decideLanes(const BoxJob& job, const PlaneTerms* terms,
                                                       const LaneBoxes<V, Groups>& boxes, Index* verdicts) {
    Tally<V> tallies[Groups];
    for (int g = 0; g < Groups; ++g) {
        tallies[g] = Tally<V>::fresh();
    }
    const double* plane = job.planes;
    for (Index i = 0; i < job.planeCount; ++i, plane += 4) {
        if (!testPlaneOfSides<V, Groups, Ordered>(plane, terms[i], i, boxes, tallies)) {
            break;
        }
    }
    LaneBits exact = 0;
    for (int g = 0; g < Groups; ++g) {
        tallies[g].storeVerdicts(verdicts + g * V::kLanes);
        exact |= LaneBits(V::bits(V::isNan(tallies[g].values))) << (g * V::kLanes);
    }
    return exact;
}

template <class V, int Groups, int LowWidth, int HighWidth>
KERNEL_TARGET KESTREL_INLINE_STEP LaneBits cullLaneBoxes(const BoxJob& job, const PlaneTerms* terms, Index box,
                                                         Index* verdicts) {
    LaneBoxes<V, Groups> boxes;
    typename V::Lanes ordered = V::all();
    for (int g = 0; g < Groups; ++g) {
        const Index first = box + g * V::kLanes;
        V::template load<LowWidth>(job.lows + first * LowWidth, boxes.corner[0][0][g], boxes.corner[0][1][g],
                                   boxes.corner[0][2][g]);
        V::template load<HighWidth>(job.highs + first * HighWidth, boxes.corner[1][0][g], boxes.corner[1][1][g],
                                    boxes.corner[1][2][g]);
        for (int axis = 0; axis < 3; ++axis) {
            ordered = V::both(ordered, V::atLeast(boxes.corner[1][axis][g], boxes.corner[0][axis][g]));
        }
    }
    if (V::bits(ordered) == V::bits(V::all())) {
        return decideLanes<V, Groups, true>(job, terms, boxes, verdicts);
    }
    return decideLanes<V, Groups, false>(job, terms, boxes, verdicts);
}

template <class V, int Groups, int LowWidth, int HighWidth>
KERNEL_TARGET Index cullBlocks(const BoxJob& job, const PlaneTerms* terms, Index box, Index end) {
    constexpr Index kBlock = Groups * V::kLanes;
    for (; box + kBlock <= end; box += kBlock) {
        Index* const verdicts = job.verdicts + box;
        for (LaneBits needExact = cullLaneBoxes<V, Groups, LowWidth, HighWidth>(job, terms, box, verdicts);
             needExact != 0; needExact &= needExact - 1) {
            const int lane = __builtin_ctzll(needExact);
            verdicts[lane] = exactBoxVerdict(job, box + lane);
        }
    }
    return box;
}

// Blocks of V::kGroups registers (as many as the CPU's registers hold
// with everything else a plane needs), then single registers, then the
// reference for the last few boxes.
template <class V, int LowWidth, int HighWidth>
KERNEL_TARGET void cullBoxesOfWidths(const BoxJob& job, const PlaneTerms* terms, Index begin, Index end) {
    Index box = cullBlocks<V, V::kGroups, LowWidth, HighWidth>(job, terms, begin, end);
    box = cullBlocks<V, 1, LowWidth, HighWidth>(job, terms, box, end);
    for (; box < end; ++box) {
        job.verdicts[box] = exactBoxVerdict(job, box);
    }
}

template <class V>
KERNEL_TARGET void cullBoxesSimd(const BoxJob& job, Index begin, Index end) {
    if (end - begin < V::kLanes) {
        cullBoxesOneByOne(job, begin, end);
        return;
    }
    const CallTerms terms(job.planes, job.planeCount, job.limit);
    if (!terms.usable()) {
        cullBoxesOneByOne(job, begin, end);
        return;
    }
    if (job.lowWidth == 3) {
        if (job.highWidth == 3) {
            cullBoxesOfWidths<V, 3, 3>(job, terms.data(), begin, end);
        } else {
            cullBoxesOfWidths<V, 3, 4>(job, terms.data(), begin, end);
        }
    } else if (job.highWidth == 3) {
        cullBoxesOfWidths<V, 4, 3>(job, terms.data(), begin, end);
    } else {
        cullBoxesOfWidths<V, 4, 4>(job, terms.data(), begin, end);
    }
}

// Tables of a few points each (a box's 8 corners, say): one table a lane,
// so that a plane's test serves kLanes tables with no reduction across
// lanes. The kLanes tables' values are first turned into columns, column k
// holding value k of each table, a square of kLanes columns at a time
// (the last square overlapping the one before it, so that nothing past a
// table is read). Verdicts are counted as for boxes: a lane counts the
// planes it passed.
constexpr Index kMostTableValues = (kSimdMinPoints - 1) * 4;

template <class V>
KERNEL_TARGET void tableColumns(const double* values, Index valueCount, typename V::Reg* columns) {
    if (valueCount < V::kLanes) {
        for (Index k = 0; k < valueCount; ++k) {
            columns[k] = V::gather(values + k, valueCount);
        }
        return;
    }
    for (Index k = 0;; k += V::kLanes) {
        const Index start = k + V::kLanes <= valueCount ? k : valueCount - V::kLanes;
        V::transposeSquare(values + start, valueCount, columns + start);
        if (start + V::kLanes == valueCount) {
            return;
        }
    }
}

// A plane's test of a table's points: in each lane, the largest of the
// points' sums of products (a NaN sum skipped: the x86 max keeps its second
// operand then), compared with the plane's threshold (PlaneTerms) once, as
// some point is inside exactly when the largest is. The first point alone
// decides most planes of a visible table, so it is looked at first; the
// others are taken four at a time into four maxima, whose chains are short.
template <class V, int Width>
KERNEL_TARGET void cullTableLanes(const TableJob& job, const PlaneTerms* terms, Index first) {
    using Reg = typename V::Reg;
    using Lanes = typename V::Lanes;
    const Index valueCount = job.pointCount * Width;
    Reg columns[kMostTableValues];
    tableColumns<V>(job.values + first * valueCount, valueCount, columns);
    const Reg lowest = V::broadcast(-std::numeric_limits<double>::infinity());
    Lanes undecided = V::all();
    typename V::Counts passed = V::noCounts();
    const double* plane = job.planes;
    for (Index i = 0; i < job.planeCount; ++i, plane += 4) {
        const PlaneFactors<V> factors(plane);
        const Reg threshold = V::broadcast(terms[i].threshold);
        Lanes inside = V::atLeast(factors.sumOfProducts(columns), threshold);
        if (!V::isEmpty(V::butNot(undecided, inside))) {
            Reg largest[4] = {lowest, lowest, lowest, lowest};
            Index q = 1;
            for (; q + 4 <= job.pointCount; q += 4) {
                for (int k = 0; k < 4; ++k) {
                    largest[k] = V::max(factors.sumOfProducts(columns + (q + k) * Width), largest[k]);
                }
            }
            for (int k = 0; q < job.pointCount; ++q, ++k) {
                largest[k] = V::max(factors.sumOfProducts(columns + q * Width), largest[k]);
            }
            const Reg most = V::max(V::max(largest[0], largest[1]), V::max(largest[2], largest[3]));
            inside = V::either(inside, V::atLeast(most, threshold));
        }
        undecided = V::both(undecided, inside);
        passed = V::countIn(passed, undecided);
        if (V::isEmpty(undecided)) {
            break;
        }
    }
    V::storeVerdicts(job.verdicts + first, passed, undecided);
}

// Tables of fewer than kSimdMinPoints points.
template <class V, int Width>
KERNEL_TARGET void cullTablesOfWidth(const TableJob& job, const PlaneTerms* terms, Index begin, Index end) {
    Index n = begin;
    for (; n + V::kLanes <= end; n += V::kLanes) {
        cullTableLanes<V, Width>(job, terms, n);
    }
    cullTablesOneByOne(job, n, end);
}

template <class V>
KERNEL_TARGET void cullTablesSimd(const TableJob& job, Index begin, Index end) {
    // The reference takes fewer tables than lanes, and what the maxima
    // cannot: an infinite offset, no points, and a limit of -inf (an
    // infinite tolerance), where the maxima's start, -inf, would pass for a
    // point.
    if (end - begin < V::kLanes || job.pointCount == 0 || job.limit == -std::numeric_limits<double>::infinity()) {
        cullTablesOneByOne(job, begin, end);
        return;
    }
    const CallTerms terms(job.planes, job.planeCount, job.limit);
    if (!terms.usable()) {
        cullTablesOneByOne(job, begin, end);
        return;
    }
    if (job.width == 3) {
        cullTablesOfWidth<V, 3>(job, terms.data(), begin, end);
    } else {
        cullTablesOfWidth<V, 4>(job, terms.data(), begin, end);
    }
}
