// One-dimensional tables of row indices (parents, rows=), read one way for
// both modules: any integer type that casts safely to intp, as an intp array
// read in place when it already is one.
#ifndef KESTREL_NATIVE_INDICES_HPP
#define KESTREL_NATIVE_INDICES_HPP

#include "numpy_module.hpp"

namespace kestrel_native {

const char kIndicesNotIntegers[] = "%s must be %s, not of type %s";
constexpr int kIndicesDepth = 1;

// The values of an index table and the array that keeps them alive.
struct IndexArray {
    OwnedRef array;
    const npy_intp* values = nullptr;
    npy_intp count = 0;
};

// Reads object as a one-dimensional table of integers into indices; false
// with the error set, naming the argument and what it had to be (expected).
// A boolean table, when booleans is given, is handed back there instead
// (indices left empty).
static inline bool readIndexArray(PyObject* object, const char* name, const char* expected, IndexArray& indices,
                                  OwnedRef* booleans = nullptr) {
    OwnedRef natural(PyArray_FromAny(object, nullptr, kIndicesDepth, kIndicesDepth, NPY_ARRAY_CARRAY, nullptr));
    if (!natural) {
        nameArgumentError(name, expected);
        return false;
    }
    PyArrayObject* const view = asArray(natural.get());
    const npy_intp count = PyArray_DIM(view, 0);
    if (booleans != nullptr && PyArray_ISBOOL(view)) {
        *booleans = std::move(natural);
        return true;
    }
    // An empty list converts to float64; no values, so nothing is lost.
    const bool integers = PyArray_ISINTEGER(view) && PyArray_CanCastSafely(PyArray_TYPE(view), NPY_INTP);
    if (!integers && count != 0) {
        PyErr_Format(PyExc_TypeError, kIndicesNotIntegers, name, expected, PyArray_DESCR(view)->typeobj->tp_name);
        return false;
    }
    indices.array = OwnedRef(PyArray_FromAny(natural.get(), PyArray_DescrFromType(NPY_INTP), kIndicesDepth,
                                             kIndicesDepth, NPY_ARRAY_CARRAY | NPY_ARRAY_FORCECAST, nullptr));
    if (!indices.array) {
        return false;
    }
    indices.values = static_cast<const npy_intp*>(PyArray_DATA(asArray(indices.array.get())));
    indices.count = count;
    return true;
}

}  // namespace kestrel_native

#endif
