#include "arguments.hpp"

#include "../common/result_blocks.hpp"

#include <cmath>

namespace planesieve {

namespace {

const char kPlaneWidthError[] = "Frustum must be an x*4 array, second dimension was %ld";
const char kOutTypeError[] = "out must be an intp array";
const char kOutShapeError[] = "out must be a one-dimensional array of length %ld";
const char kOutLayoutError[] = "out must be writeable, C-contiguous and aligned";

// The functions after planeCull name the argument in their errors: what it
// must be, and numpy's or the interpreter's message in parentheses.
const char kPlanesExpected[] = "a (P, 4) table of plane equations";

}  // namespace

bool checkPlaneWidth(const Table& planes) {
    if (planes.width != kPlaneWidth) {
        PyErr_Format(PyExc_TypeError, kPlaneWidthError, static_cast<long>(planes.width));
        return false;
    }
    return true;
}

bool isNumberTolerance(double tolerance, const char* nanMessage) {
    if (std::isnan(tolerance)) {
        PyErr_SetString(PyExc_ValueError, nanMessage);
        return false;
    }
    return true;
}

bool readPlanes(PyObject* object, TableArgument& planes) {
    return kestrel_native::readNamedTable(object, "planes", kPlanesExpected, planes);
}

bool readTolerance(PyObject* object, const char* nanMessage, double& tolerance) {
    if (object == nullptr) {
        tolerance = 0.0;
        return true;
    }
    return kestrel_native::readNumber(object, "tolerance", tolerance) && isNumberTolerance(tolerance, nanMessage);
}

bool overlapsTable(const npy_intp* verdicts, npy_intp count, const double* values, npy_intp valueCount) {
    return kestrel_native::overlaps(verdicts, count * sizeof(npy_intp), values, valueCount * sizeof(double));
}

OwnedRef verdictArray(PyObject* out, npy_intp count) {
    if (out == Py_None) {
        const npy_intp dims[1] = {count};
        return kestrel_native::newResultArray(1, dims, NPY_INTP, sizeof(npy_intp));
    }
    if (!PyArray_Check(out) || !PyArray_EquivTypenums(PyArray_TYPE(kestrel_native::asArray(out)), NPY_INTP) ||
        !PyArray_ISNOTSWAPPED(kestrel_native::asArray(out))) {
        PyErr_SetString(PyExc_TypeError, kOutTypeError);
        return OwnedRef();
    }
    PyArrayObject* const array = kestrel_native::asArray(out);
    if (PyArray_NDIM(array) != 1 || PyArray_DIM(array, 0) != count) {
        PyErr_Format(PyExc_ValueError, kOutShapeError, static_cast<long>(count));
        return OwnedRef();
    }
    if (!PyArray_ISCARRAY(array)) {
        PyErr_SetString(PyExc_ValueError, kOutLayoutError);
        return OwnedRef();
    }
    return kestrel_native::newReference(out);
}

npy_intp* verdictData(PyObject* array) {
    return static_cast<npy_intp*>(PyArray_DATA(kestrel_native::asArray(array)));
}

}  // namespace planesieve
