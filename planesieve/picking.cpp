// rayBoxes and nearestBox: picking, where a ray first enters each of a table
// of boxes (rayEntry states it), and the nearest box a ray hits in a
// hierarchy, found subtree by subtree (nearest_walk.cpp).
#include "../common/parents.hpp"
#include "../common/result_blocks.hpp"
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/nearest_walk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace planesieve {

namespace {

namespace kernels = planesieve_kernels;
using kestrel_native::RowSelection;

// Each ray vector is three doubles. ray(r) steps through a table by this many values, and
// readRayValues requires the last dimension to equal it.
constexpr npy_intp kRayValues = 3;

// These expected texts fill the second %s of kShapeError and of the argument error. The longer one
// is used only where tables of rays are allowed.
const char kRayExpected[] = "a vector x,y,z of three finite numbers";
const char kRaysExpected[] = "a vector x,y,z of three finite numbers or an (R, 3) table of them";
const char kShapeError[] = "%s must be %s, not of shape %s";
// The first %s is the vector's name, written as name[r] for a row of a table. The next three are
// its values as numberText writes them.
const char kNotFinite[] = "%s must be three finite numbers, not %s, %s, %s";
const char kZeroDirection[] = "%s must not be all zeros: a ray needs a direction";
const char kRayCounts[] = "origin and direction must have the same number of rays, not %ld and %ld";
const char kNanLimit[] = "%s must be a number, not NaN";
const char kLimitsOrder[] = "tMax must be at least tMin (%s), not %s";
const char kEntriesTypeError[] = "out must be a float64 array";

// origin or direction: one vector (three values in place, or in local
// storage), or with tables allowed an (R, 3) table of them.
struct Rays {
    // This points at local, or at the data of the array that was read (possibly the converted
    // one).
    const double* values = nullptr;
    npy_intp count = 0;
    // This is true when the array read had two dimensions; a plain triple or a 1-D array leaves it
    // false.
    bool table = false;
    // This holds the converted array so that values, which points into it, stays valid while this
    // Rays lives.
    OwnedRef converted;
    double local[kRayValues];

    // For a single vector every r gives the same three values. So with origin (1, 2, 3) and a
    // 5-row direction table, origin.ray(4) is still (1, 2, 3).
    const double* ray(npy_intp r) const { return values + (table ? r : 0) * kRayValues; }
    // The rays as a count-by-3 table, for the memory overlap tests in sharedBy.
    Table asTable() const { return {values, count, kRayValues}; }
};

// A plain triple is tried first. Then a ready float64 array of one or two dimensions is taken as
// it is, and anything else is converted. On failure a Python error is set and false is returned.
bool readRayValues(PyObject* object, const char* name, bool tablesAllowed, Rays& rays) {
    // Three plain numbers are read without numpy's conversion.
    if (kestrel_native::readPlainRow(object, kRayValues, rays.local)) {
        // values now points at this object's own local array, so a copy of this Rays would still
        // point at the original's local.
        rays.values = rays.local;
        rays.count = 1;
        return true;
    }
    // Converted as tables, so that a table where one ray is taken is
    // refused by its shape.
    const char* const expected = tablesAllowed ? kRaysExpected : kRayExpected;
    PyObject* array = object;
    // Only inputs that are not already ready 1-D or 2-D float64 arrays are converted. The result
    // is kept in converted.
    if (!kestrel_native::isReadyDoubleArray(object, 1) && !kestrel_native::isReadyDoubleArray(object, 2)) {
        rays.converted = kestrel_native::toDoubleArray(object, 1, 2);
        if (!rays.converted) {
            kestrel_native::nameArgumentError(name, expected);
            return false;
        }
        array = rays.converted.get();
    }
    PyArrayObject* const view = kestrel_native::asArray(array);
    rays.table = PyArray_NDIM(view) == 2;
    // The last dimension must be 3 in either form. A 2-D input where one ray is taken is refused
    // here: a (1, 3) origin given to nearestBox fails and names its shape.
    if (PyArray_DIM(view, PyArray_NDIM(view) - 1) != kRayValues || (rays.table && !tablesAllowed)) {
        PyErr_Format(PyExc_TypeError, kShapeError, name, expected, kestrel_native::shapeText(view).c_str());
        return false;
    }
    rays.values = kestrel_native::doubleData(array);
    // A table gives its row count, which may be 0; a vector gives 1.
    rays.count = rays.table ? PyArray_DIM(view, 0) : 1;
    return true;
}

// Every ray's three values finite, and a direction's not all zero.
bool checkRayValues(const Rays& rays, const char* name, bool isDirection) {
    // The loop stops at the first bad ray, and only that one is named. Negative zeros compare
    // equal to 0.0, so a direction of (-0, 0, -0) counts as all zeros.
    for (npy_intp r = 0; r < rays.count; ++r) {
        const double* const v = rays.ray(r);
        const bool finite = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
        const bool zero = v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0;
        if (finite && !(isDirection && zero)) {
            continue;
        }
        // snprintf truncates a name that does not fit the 64 bytes.
        char named[64];
        if (rays.table) {
            std::snprintf(named, sizeof(named), "%s[%ld]", name, static_cast<long>(r));
        } else {
            std::snprintf(named, sizeof(named), "%s", name);
        }
        if (!finite) {
            PyErr_Format(PyExc_ValueError, kNotFinite, named, kestrel_native::numberText(v[0]).c_str(),
                         kestrel_native::numberText(v[1]).c_str(), kestrel_native::numberText(v[2]).c_str());
        } else {
            PyErr_Format(PyExc_ValueError, kZeroDirection, named);
        }
        return false;
    }
    return true;
}

bool readRays(PyObject* object, const char* name, bool tablesAllowed, bool isDirection, Rays& rays) {
    // Checking runs only when reading succeeded, so it never sees an unset values pointer.
    return readRayValues(object, name, tablesAllowed, rays) && checkRayValues(rays, name, isDirection);
}

// tMin and tMax: numbers (0 and +inf when not given), tMin at most tMax.
bool readLimits(PyObject* tMinObject, PyObject* tMaxObject, double& tMin, double& tMax) {
    // The defaults are set first, so an argument not given (nullptr) leaves 0 or +inf. NaN is
    // refused, but infinities are kept: tMin = -inf is accepted.
    tMin = 0.0;
    tMax = std::numeric_limits<double>::infinity();
    const char* const names[2] = {"tMin", "tMax"};
    PyObject* const objects[2] = {tMinObject, tMaxObject};
    double* const values[2] = {&tMin, &tMax};
    for (int k = 0; k < 2; ++k) {
        if (objects[k] == nullptr) {
            continue;
        }
        if (!kestrel_native::readNumber(objects[k], names[k], *values[k])) {
            return false;
        }
        if (std::isnan(*values[k])) {
            PyErr_Format(PyExc_ValueError, kNanLimit, names[k]);
            return false;
        }
    }
    // This runs after both limits are read, with the defaults in place. tMin = 5, tMax = 2 is
    // refused, and tMin equal to tMax is accepted.
    if (tMax < tMin) {
        PyErr_Format(PyExc_ValueError, kLimitsOrder, kestrel_native::numberText(tMin).c_str(),
                     kestrel_native::numberText(tMax).c_str());
        return false;
    }
    return true;
}

// The arguments of rayBoxes.
struct RayBoxesArguments {
    Rays origin, direction;
    double tMin = 0.0, tMax = 0.0;
    TableArgument lows, highs;

    // Rays: one result row each, for tables of rays (rayCount 1 otherwise).
    bool table() const { return origin.table || direction.table; }
    // When origin is a single vector, direction.count is used, which is 1 for a vector. When both
    // are tables, read has already made their counts equal.
    npy_intp rayCount() const { return origin.table ? origin.count : direction.count; }
    npy_intp boxCount() const { return lows.table.count; }

    // Reading goes in order: rays, ray counts, limits, box tables, and then the box check. It
    // stops at the first failure, with a Python error set.
    bool read(PyObject* const objects[4], PyObject* tMinObject, PyObject* tMaxObject) {
        if (!readRays(objects[0], "origin", true, false, origin) ||
            !readRays(objects[1], "direction", true, true, direction)) {
            return false;
        }
        // Counts are compared only when both are tables. A single vector is paired with every row
        // of the other through ray(r).
        if (origin.table && direction.table && origin.count != direction.count) {
            PyErr_Format(PyExc_ValueError, kRayCounts, static_cast<long>(origin.count),
                         static_cast<long>(direction.count));
            return false;
        }
        return readLimits(tMinObject, tMaxObject, tMin, tMax) &&
               kestrel_native::readBoxTables(objects[2], objects[3], lows, highs) &&
               kestrel_native::checkBoxTables(lows.table, highs.table);
    }

    kernels::RayTerms terms(npy_intp r) const {
        // Terms of ray r, with the single vector reused when only one side is a table.
        return kernels::rayTerms(origin.ray(r), direction.ray(r), tMin, tMax);
    }

    // Whether count entries share memory with an input.
    bool sharedBy(const double* entries, npy_intp count) const {
        // The result's count doubles are tested against all four inputs. The answer is passed to
        // fillResult.
        const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
        return kestrel_native::sharesMemoryWith(entries, bytes, lows.table) ||
               kestrel_native::sharesMemoryWith(entries, bytes, highs.table) ||
               kestrel_native::sharesMemoryWith(entries, bytes, origin.asTable()) ||
               kestrel_native::sharesMemoryWith(entries, bytes, direction.asTable());
    }
};

// Many rays take the boxes a block at a time, every ray through a block
// while the second-level cache holds it.
constexpr npy_intp kRayBlockBoxes = 4096;

// Row r of entries starts at r * count. One ray takes the whole table in one call. With R rays,
// the boxes go a block at a time and every ray runs over a block before the next. Example: 10000
// boxes and 3 rays give blocks [0, 4096), [4096, 8192) and [8192, 10000), which makes 9 calls.
void entriesOfAllRows(const RayBoxesArguments& arguments, double* entries) {
    const Table& lows = arguments.lows.table;
    const Table& highs = arguments.highs.table;
    const npy_intp count = arguments.boxCount();
    const npy_intp block = arguments.rayCount() == 1 ? count : kRayBlockBoxes;
    for (npy_intp start = 0; start < count; start += block) {
        const npy_intp end = std::min(count, start + block);
        for (npy_intp r = 0; r < arguments.rayCount(); ++r) {
            // rayBoxes writes entries at the box indices from start to end, so the row start is
            // passed, not entries + start.
            const kernels::RayJob job = {arguments.terms(r), lows.rows, lows.width, highs.rows, highs.width,
                                         entries + r * count};
            cullingKernel().rayBoxes(job, start, end);
        }
    }
}

// The listed rows, gathered a chunk at a time, every ray through a chunk.
void entriesOfRows(const RayBoxesArguments& arguments, const RowSelection& rows, double* entries) {
    // These stack buffers hold one chunk of gathered rows, each kBoxValues wide whatever the input
    // widths. Each chunk is gathered once and used by every ray.
    double lows[kGatheredRows * kBoxValues], highs[kGatheredRows * kBoxValues];
    double chunkEntries[kGatheredRows];
    for (npy_intp start = 0; start < rows.count(); start += kGatheredRows) {
        // The last chunk may be shorter than kGatheredRows.
        const npy_intp count = std::min(kGatheredRows, rows.count() - start);
        gatherBoxRows(arguments.lows.table.rows, arguments.lows.table.width, rows, start, count, lows);
        gatherBoxRows(arguments.highs.table.rows, arguments.highs.table.width, rows, start, count, highs);
        for (npy_intp r = 0; r < arguments.rayCount(); ++r) {
            // The job indexes the gathered chunk from 0 to count. scatterRows then puts each entry
            // in row r of the result at its selected box's position.
            const kernels::RayJob job = {arguments.terms(r), lows, kBoxValues, highs, kBoxValues, chunkEntries};
            cullingKernel().rayBoxes(job, 0, count);
            scatterRows(chunkEntries, rows, start, count, entries + r * arguments.boxCount());
        }
    }
}

// The keyword order matches the order of the format's arguments and pointers.
const char* const kRayBoxesKeywords[] = {"origin", "direction", "lows", "highs", "tMin", "tMax", "out", "rows",
                                         nullptr};
const char* const kNearestBoxKeywords[] = {"origin",      "direction",    "parents", "lows", "highs",
                                           "subtreeLows", "subtreeHighs", "tMin",    "tMax", nullptr};

}  // namespace

const char kRayBoxesDoc[] =
    KESTREL_SIGNATURE("rayBoxes(origin, direction, lows, highs, tMin=0.0, tMax=1e999, out=None, rows=None)")
    "rayBoxes( origin[3], direction[3], lows[][3], highs[][3], tMin=0.0, tMax=inf, out=None, rows=None )\n"
    "Where a ray first enters each of many axis-aligned boxes\n"
    "origin -- the ray's origin (x, y, z), or an (R, 3) table of R rays' origins\n"
    "direction -- the ray's direction (x, y, z), not all zero, or an (R, 3) table\n"
    "lows -- each box's lowest corner (x, y, z)\n"
    "highs -- each box's highest corner (x, y, z)\n"
    "tMin, tMax -- the part of the ray looked at: origin + t * direction\n"
    "\tfor t from tMin to tMax\n"
    "out -- a float64 array of len(lows), or (R, len(lows)) for R rays, to\n"
    "\tfill, instead of a new one\n"
    "rows -- the boxes to compute (indices or a mask), the others kept\n"
    "\n"
    "returns a float64 array: for each box, the t at which the ray enters\n"
    "it, at least tMin, or inf if the ray misses it (a box with a NaN\n"
    "coordinate is missed); one row a ray for tables of rays";

PyObject* rayBoxes(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject* objects[4];
    // A nullptr limit means the limit was not given, and readLimits then uses its default. out and
    // rows default to None.
    PyObject *tMinObject = nullptr, *tMaxObject = nullptr, *out = Py_None, *rowsObject = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOOO|OOOO:rayBoxes", const_cast<char**>(kRayBoxesKeywords),
                                     &objects[0], &objects[1], &objects[2], &objects[3], &tMinObject, &tMaxObject,
                                     &out, &rowsObject)) {
        return nullptr;
    }
    RayBoxesArguments arguments;
    if (!arguments.read(objects, tMinObject, tMaxObject)) {
        return nullptr;
    }
    const npy_intp count = arguments.boxCount();
    RowSelection rows;
    // rows.read is told whether out was given.
    if (!rows.read(rowsObject, count, out != Py_None)) {
        return nullptr;
    }
    // dims is (R, N). A 1-D result passes dims + 1, which is N alone.
    const npy_intp dims[2] = {arguments.rayCount(), count};
    const bool table = arguments.table();
    OwnedRef result = resultArray(out, table ? 2 : 1, table ? dims : dims + 1, NPY_DOUBLE, sizeof(double),
                                  kEntriesTypeError);
    if (!result) {
        return nullptr;
    }
    // The total number of doubles: R * N, or N for one ray.
    const npy_intp values = arguments.rayCount() * count;
    double* const data = static_cast<double*>(PyArray_DATA(kestrel_native::asArray(result.get())));
    const bool filled = fillResult(data, values, arguments.sharedBy(data, values), [&](double* entries) {
        // scan gets the work as rays times selected rows.
        scan(arguments.rayCount() * rows.count(), [&] {
            if (rows.all()) {
                entriesOfAllRows(arguments, entries);
            } else {
                entriesOfRows(arguments, rows, entries);
            }
        });
        return true;
    });
    return filled ? result.release() : nullptr;
}

const char kNearestBoxDoc[] =
    KESTREL_SIGNATURE("nearestBox(origin, direction, parents, lows, highs, subtreeLows, subtreeHighs, tMin=0.0, "
                      "tMax=1e999)")
    "nearestBox( origin[3], direction[3], parents[], lows[][3], highs[][3], subtreeLows[][3], "
    "subtreeHighs[][3], tMin=0.0, tMax=inf )\n"
    "The nearest box of a hierarchy that a ray enters\n"
    "origin -- the ray's origin (x, y, z)\n"
    "direction -- the ray's direction (x, y, z), not all zero\n"
    "parents -- for each node, the index of its parent, an earlier row, or -1 for a root\n"
    "lows -- each box's lowest corner (x, y, z)\n"
    "highs -- each box's highest corner (x, y, z)\n"
    "subtreeLows, subtreeHighs -- the box around each node's subtree, as\n"
    "\taffinekit.subtreeBoxes(parents, lows, highs) gives them\n"
    "tMin, tMax -- the part of the ray looked at: origin + t * direction\n"
    "\tfor t from tMin to tMax\n"
    "\n"
    "returns (row, t): the lowest row with the smallest rayBoxes(origin,\n"
    "direction, lows, highs, tMin, tMax) entry t, or (-1, inf) if the ray\n"
    "misses every box. A subtree whose box the ray misses, or enters no\n"
    "nearer than the nearest box found so far, is skipped whole.";

// Only one ray is taken here, because tables are not allowed for origin or direction. The
// hierarchy is read and checked before the walk.
PyObject* nearestBox(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject* objects[7];
    PyObject *tMinObject = nullptr, *tMaxObject = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOOOOOO|OO:nearestBox", const_cast<char**>(kNearestBoxKeywords),
                                     &objects[0], &objects[1], &objects[2], &objects[3], &objects[4], &objects[5],
                                     &objects[6], &tMinObject, &tMaxObject)) {
        return nullptr;
    }
    Rays origin, direction;
    double tMin = 0.0, tMax = 0.0;
    HierarchyArguments hierarchy;
    if (!readRays(objects[0], "origin", false, false, origin) ||
        !readRays(objects[1], "direction", false, true, direction) ||
        !readLimits(tMinObject, tMaxObject, tMin, tMax) || !hierarchy.read(objects + 2) || !hierarchy.check()) {
        return nullptr;
    }
    kernels::NearestJob job;
    // This fills the HierarchyBoxes base of job from the hierarchy arguments.
    static_cast<kernels::HierarchyBoxes&>(job) = hierarchy.boxes();
    job.ray = kernels::rayTerms(origin.values, direction.values, tMin, tMax);
    kernels::NearestBox nearest;
    npy_intp end = 0;
    walk(job.count, [&] { end = kernels::nearestBoxWalk(job, cullingKernel(), nearest); });
    // A result other than job.count is the row that stopped the walk. refuseParent reports it with
    // the parents.
    if (end != job.count) {
        kestrel_native::refuseParent(job.parents, end);
        return nullptr;
    }
    return kestrel_native::pairOf(OwnedRef(kestrel_native::newIndex(static_cast<Py_ssize_t>(nearest.row))),
                                  OwnedRef(PyFloat_FromDouble(nearest.entry)));
}

}  // namespace planesieve
