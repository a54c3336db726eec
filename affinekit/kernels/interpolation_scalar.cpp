// The interpolators of a job, by the statements of interpolation.hpp: the
// checks made before anything is written, then the evaluation, one loop a
// kind (and a width, for the kinds of any width), so that the kind's blend
// is chosen once a call rather than once an interpolator.
#include "interpolation.hpp"

namespace affinekit {

namespace {

using Fault = InterpolationFault;

constexpr Fault kNoFault = {Fault::Kind::None, -1, 0};

bool isFault(const Fault& fault) { return fault.kind != Fault::Kind::None; }

Fault keysFault(const InterpolationJob& job, std::ptrdiff_t m) {
    const std::ptrdiff_t first = job.firstKey(m);
    const std::ptrdiff_t count = job.keysOf(m);
    if (count < fewestKeys(job.kind)) {
        return {Fault::Kind::TooFewKeys, m, count};
    }
    const std::ptrdiff_t unordered = firstUnorderedKey(job.keys + first, count);
    if (unordered >= 0) {
        return {Fault::Kind::UnorderedKey, m, first + unordered};
    }
    return kNoFault;
}

bool checksRows(Interpolation kind) { return requiredColumns(kind) != 0 && !isCubic(kind); }

Fault rowsFault(const InterpolationJob& job, std::ptrdiff_t m) {
    const ValueRows rows = job.rowsOf(m);
    for (std::ptrdiff_t key = 0; key < job.keysOf(m); ++key) {
        if (refusesKeyRow(job.kind, rows.row(key))) {
            return {Fault::Kind::RefusedRow, m, job.firstKey(m) + key};
        }
    }
    return kNoFault;
}

// The selected interpolators one by one, in increasing order.
Fault firstFaultOfEach(const InterpolationJob& job) {
    if (job.offsets == nullptr && job.count > 0) {
        const Fault fault = keysFault(job, job.interpolator(0));
        if (isFault(fault)) {
            return fault;
        }
    }
    for (std::ptrdiff_t k = 0; k < job.count; ++k) {
        const std::ptrdiff_t m = job.interpolator(k);
        Fault fault = job.offsets == nullptr ? kNoFault : keysFault(job, m);
        if (!isFault(fault) && checksRows(job.kind)) {
            fault = rowsFault(job, m);
        }
        if (isFault(fault)) {
            return fault;
        }
    }
    return kNoFault;
}

// Whether every interpolator of a job with offsets has enough keys, every
// key is finite and keys decrease only where an interpolator begins, by
// passes without branches over all keys rather than one search an
// interpolator. Keys that do not decrease are all finite when the first and
// last are, and a NaN fails a comparison with its neighbour: one comparison
// a key, and two finiteness tests an interpolator.
bool allKeysInOrder(const InterpolationJob& job, const InterpolationChecks& checks) {
    const double* const keys = job.keys;
    const std::ptrdiff_t unordered = checks.keysOutOfOrder(keys, job.keyCount);
    const std::ptrdiff_t fewest = fewestKeys(job.kind);
    std::ptrdiff_t excused = 0;
    bool faulty = false;
    for (std::ptrdiff_t m = 0; m < job.count; ++m) {
        const std::ptrdiff_t first = job.offsets[m];
        const std::ptrdiff_t last = job.offsets[m + 1] - 1;
        faulty |= last - first + 1 < fewest;
        if (last >= first) {
            faulty |= !(std::fabs(keys[first]) <= DBL_MAX) | !(std::fabs(keys[last]) <= DBL_MAX);
            excused += first > 0 && !(keys[first] >= keys[first - 1]);
        }
    }
    return !faulty && unordered == excused;
}

// Whether no row of values is one the kind refuses (all of them are some
// interpolator's, in either form).
bool noRowRefused(const InterpolationJob& job, std::ptrdiff_t valueRows, const InterpolationChecks& checks) {
    if (job.kind == Interpolation::Quaternion || job.kind == Interpolation::Normal) {
        return checks.directionsAccepted(job.values, valueRows, job.width);
    }
    bool refused = false;
    for (std::ptrdiff_t r = 0; r < valueRows; ++r) {
        refused |= refusesKeyRow(job.kind, job.values + r * job.width);
    }
    return !refused;
}

template <Interpolation Kind, std::ptrdiff_t Width>
void evaluate(const InterpolationJob& job) {
    if (job.count == 0) {
        return;
    }
    const std::ptrdiff_t width = Width > 0 ? Width : job.width;
    Bracket at;
    const Bracket* const shared = sharedBracket(job, at);
    for (std::ptrdiff_t k = 0; k < job.count; ++k) {
        interpolateOne<Kind>(job, job.interpolator(k), shared, width);
    }
}

// The kinds of any width, with the widths of positions, colours, scales and
// rotations made constants.
template <Interpolation Kind>
void evaluateAnyWidth(const InterpolationJob& job) {
    switch (job.width) {
        case 1:
            return evaluate<Kind, 1>(job);
        case 3:
            return evaluate<Kind, 3>(job);
        case 4:
            return evaluate<Kind, 4>(job);
        default:
            return evaluate<Kind, 0>(job);
    }
}

}  // namespace

// Every interpolator checked at once when all are selected; the one by one
// checks then only find which fault comes first.
Fault firstFault(const InterpolationJob& job, const InterpolationChecks& checks) {
    if (job.rows != nullptr || job.count == 0) {
        return firstFaultOfEach(job);
    }
    const std::ptrdiff_t valueRows = job.keyCount * rowsPerKey(job.kind) * job.points;
    const bool keysInOrder = job.offsets == nullptr ? !isFault(keysFault(job, 0)) : allKeysInOrder(job, checks);
    if (keysInOrder && (!checksRows(job.kind) || noRowRefused(job, valueRows, checks))) {
        return kNoFault;
    }
    return firstFaultOfEach(job);
}

std::ptrdiff_t referenceKeysOutOfOrder(const double* keys, std::ptrdiff_t count) {
    std::ptrdiff_t unordered = 0;
    for (std::ptrdiff_t i = 1; i < count; ++i) {
        unordered += !(keys[i] >= keys[i - 1]);
    }
    return unordered;
}

bool referenceDirectionsAccepted(const double* rows, std::ptrdiff_t count, std::ptrdiff_t width) {
    return width == static_cast<std::ptrdiff_t>(kQuaternionComponents)
               ? noDirectionRefused<kQuaternionComponents>(rows, count)
               : noDirectionRefused<kNormalComponents>(rows, count);
}

void interpolateRows(const InterpolationJob& job) {
    switch (job.kind) {
        case Interpolation::Linear:
            return evaluateAnyWidth<Interpolation::Linear>(job);
        case Interpolation::Step:
            return evaluateAnyWidth<Interpolation::Step>(job);
        case Interpolation::Cubic:
            return evaluateAnyWidth<Interpolation::Cubic>(job);
        case Interpolation::CubicQuaternion:
            return evaluate<Interpolation::CubicQuaternion, kQuaternionComponents>(job);
        case Interpolation::Quaternion:
            return evaluate<Interpolation::Quaternion, kQuaternionComponents>(job);
        case Interpolation::Orientation:
            return evaluate<Interpolation::Orientation, kQuaternionComponents>(job);
        case Interpolation::Normal:
            return evaluate<Interpolation::Normal, kNormalComponents>(job);
    }
}

}  // namespace affinekit
