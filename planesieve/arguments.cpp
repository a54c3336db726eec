// What planesieve's functions read and make alike (arguments.hpp declares
// it): the plane table and its width, the tolerance, the result arrays of
// verdicts and entries (new, or given as out= and checked), and a hierarchy
// of boxes with its subtree boxes, read and checked once for cullTree,
// visibleRows and nearestBox.
#include "arguments.hpp"

#include "../common/parents.hpp"
#include "../common/result_blocks.hpp"

#include <cmath>

namespace planesieve {

namespace {

// Filled with the width found, which checkPlaneWidth reports when it is anything but kPlaneWidth.
const char kPlaneWidthError[] = "Frustum must be an x*4 array, second dimension was %ld";
// The typeError that verdictArray passes to resultArray: a wrong kind of out, or a non-native byte
// order, is a TypeError.
const char kOutTypeError[] = "out must be an intp array";
const char kOutShapeError[] = "out must be a one-dimensional array of length %ld";
const char kOutTableShapeError[] = "out must be an array of shape (%ld, %ld)";
const char kOutLayoutError[] = "out must be writeable, C-contiguous and aligned";

// The functions after planeCull name the argument in their errors: what it
// must be, and numpy's or the interpreter's message in parentheses.
const char kPlanesExpected[] = "a (P, 4) table of plane equations";
// The same text readBoxTables gives for lows and highs, so the subtree tables' conversion errors
// read alike.
const char kCornersExpected[] = "an (N, 3) or (N, 4) table of corners";

// The width rule and message of checkBoxTables (rows of 3 or 4), applied to one subtree table,
// which checkBoxTables does not see.
bool checkSubtreeWidth(const Table& table, const char* name) {
    if (kestrel_native::isPointWidth(table.width)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, kestrel_native::kBoxWidthError, name, static_cast<long>(table.width));
    return false;
}

}  // namespace

// Planes need exactly four values a row, unlike box tables, where a fourth value is allowed and
// ignored.
bool checkPlaneWidth(const Table& planes) {
    if (planes.width != kPlaneWidth) {
        PyErr_Format(PyExc_TypeError, kPlaneWidthError, static_cast<long>(planes.width));
        return false;
    }
    return true;
}

// Only NaN is refused; infinite tolerances pass.
bool isNumberTolerance(double tolerance, const char* nanMessage) {
    if (std::isnan(tolerance)) {
        PyErr_SetString(PyExc_ValueError, nanMessage);
        return false;
    }
    return true;
}

// Converts and names the table only; its width is left to checkPlaneWidth.
bool readPlanes(PyObject* object, TableArgument& planes) {
    return kestrel_native::readNamedTable(object, "planes", kPlanesExpected, planes);
}

// A null object is the argument not given and yields 0.0 without reading; otherwise the number is
// read, then refused if NaN.
bool readTolerance(PyObject* object, const char* nanMessage, double& tolerance) {
    if (object == nullptr) {
        tolerance = 0.0;
        return true;
    }
    return kestrel_native::readNumber(object, "tolerance", tolerance) && isNumberTolerance(tolerance, nanMessage);
}

// The verdicts span count * sizeof(npy_intp) bytes, e.g. 100 verdicts are 800 bytes compared with
// the table's count * width doubles.
bool overlapsTable(const npy_intp* verdicts, npy_intp count, const Table& table) {
    return kestrel_native::sharesMemoryWith(verdicts, static_cast<std::size_t>(count) * sizeof(npy_intp), table);
}

// Checks run in a fixed order (kind and byte order, then shape, then layout), so each out gets the
// first error that applies, and none writes anything.
OwnedRef resultArray(PyObject* out, int dimensions, const npy_intp* dims, int typenum, std::size_t itemSize,
                     const char* typeError) {
    if (out == Py_None) {
        return kestrel_native::newResultArray(dimensions, dims, typenum, itemSize);
    }
    if (!PyArray_Check(out) || !PyArray_EquivTypenums(PyArray_TYPE(kestrel_native::asArray(out)), typenum) ||
        !PyArray_ISNOTSWAPPED(kestrel_native::asArray(out))) {
        PyErr_SetString(PyExc_TypeError, typeError);
        return OwnedRef();
    }
    PyArrayObject* const array = kestrel_native::asArray(out);
    // A different number of dimensions fails at once; otherwise each extent is compared and the
    // loop stops at the first mismatch.
    bool shapeMatches = PyArray_NDIM(array) == dimensions;
    for (int d = 0; shapeMatches && d < dimensions; ++d) {
        shapeMatches = PyArray_DIM(array, d) == dims[d];
    }
    if (!shapeMatches) {
        // Only one- and two-dimensional results have a message; any other dimensions count is
        // reported with dims[0] and dims[1].
        if (dimensions == 1) {
            PyErr_Format(PyExc_ValueError, kOutShapeError, static_cast<long>(dims[0]));
        } else {
            PyErr_Format(PyExc_ValueError, kOutTableShapeError, static_cast<long>(dims[0]), static_cast<long>(dims[1]));
        }
        return OwnedRef();
    }
    // Writeable, aligned and C-contiguous, checked after the shape so a wrong shape is reported
    // first.
    if (!PyArray_ISCARRAY(array)) {
        PyErr_SetString(PyExc_ValueError, kOutLayoutError);
        return OwnedRef();
    }
    // A new reference, so the caller owns the result whether it came from out or was made here.
    return kestrel_native::newReference(out);
}

OwnedRef verdictArray(PyObject* out, npy_intp count) {
    const npy_intp dims[1] = {count};
    return resultArray(out, 1, dims, NPY_INTP, sizeof(npy_intp), kOutTypeError);
}

// No check: the array must be one that verdictArray returned.
npy_intp* verdictData(PyObject* array) {
    return static_cast<npy_intp*>(PyArray_DATA(kestrel_native::asArray(array)));
}

// objects holds parents, lows, highs, subtreeLows and subtreeHighs in that order; the first
// failing read stops the chain with its error set, and check must follow before boxes is used.
bool HierarchyArguments::read(PyObject* const objects[5]) {
    return kestrel_native::readParents(objects[0], parents, nullptr) &&
           kestrel_native::readBoxTables(objects[1], objects[2], lows, highs) &&
           kestrel_native::readNamedTable(objects[3], "subtreeLows", kCornersExpected, subtreeLows) &&
           kestrel_native::readNamedTable(objects[4], "subtreeHighs", kCornersExpected, subtreeHighs);
}

// Widths first, then counts: lows against highs, then lows and both subtree tables against the
// parents count, which through the first check also covers highs.
bool HierarchyArguments::check() const {
    return kestrel_native::checkBoxTables(lows.table, highs.table) &&
           checkSubtreeWidth(subtreeLows.table, "subtreeLows") && checkSubtreeWidth(subtreeHighs.table, "subtreeHighs") &&
           kestrel_native::checkBoxCount(lows.table.count, "lows", parents.count) &&
           kestrel_native::checkBoxCount(subtreeLows.table.count, "subtreeLows", parents.count) &&
           kestrel_native::checkBoxCount(subtreeHighs.table.count, "subtreeHighs", parents.count);
}

// Only pointers and widths: the boxes stay valid as long as this object holds its arguments.
planesieve_kernels::HierarchyBoxes HierarchyArguments::boxes() const {
    return {parents.values,         parents.count,           lows.table.rows,         lows.table.width,
            highs.table.rows,       highs.table.width,       subtreeLows.table.rows,  subtreeLows.table.width,
            subtreeHighs.table.rows, subtreeHighs.table.width};
}

// count() values of valueSize bytes, e.g. 1000 intp verdicts are 8000 bytes, compared with each of
// the four tables and with the parents array.
bool HierarchyArguments::sharedBy(const void* values, std::size_t valueSize) const {
    const std::size_t bytes = static_cast<std::size_t>(count()) * valueSize;
    const Table* const tables[4] = {&lows.table, &highs.table, &subtreeLows.table, &subtreeHighs.table};
    for (const Table* table : tables) {
        if (kestrel_native::sharesMemoryWith(values, bytes, *table)) {
            return true;
        }
    }
    return kestrel_native::overlaps(values, bytes, parents.values, static_cast<std::size_t>(count()) * sizeof(npy_intp));
}

}  // namespace planesieve
