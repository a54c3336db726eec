// The arguments: one vector of components (the single functions and the
// fields of a node transform) and tables of such vectors, one a row. Exact
// lists and tuples of plain numbers and ready double arrays are read
// directly; anything else goes through numpy's conversion, with the same
// values and exceptions.
#ifndef KESTREL_AFFINEKIT_ARGUMENTS_HPP
#define KESTREL_AFFINEKIT_ARGUMENTS_HPP

#include "../common/numpy_module.hpp"
#include "../common/parents.hpp"
#include "../common/rows.hpp"

#include <array>
#include <memory>

namespace affinekit {

using kestrel_native::OwnedRef;

enum class VectorArgument { Failed, IsNone, Read };

// The interpreter's parser is asked only when the count is wrong, for its
// error message.
bool singleArgument(PyObject* args, PyObject*& object);

// Reads object into K components. Missing trailing components keep their
// defaults, surplus ones are ignored, and a bare number (no dimensions)
// leaves every default in place.
template <std::size_t K>
VectorArgument readVector(PyObject* object, const std::array<double, K>& defaults,
                          std::array<double, K>& components);

// A table of rows and whatever keeps its values alive: the caller's own
// ready array, a copy of plain nested sequences, or numpy's conversion.
struct RowTable {
    const double* values = nullptr;
    npy_intp rows = 0;
    npy_intp width = 0;
    OwnedRef converted;
    kestrel_native::Scratch<double> copy;
};

// A two-dimensional table; None is a TypeError that names the function.
bool readRowTable(PyObject* object, const char* functionName, RowTable& table);

// Keeps its own copy of the values (when an output shares memory with them).
bool copyValues(RowTable& table);

std::size_t tableBytes(const RowTable& table);

// A table of 4x4 matrices, (N, 4, 4), or with oneForAll also a single (4, 4)
// matrix (single, count 1), and whatever keeps its values alive.
struct MatrixTable {
    const double* values = nullptr;
    npy_intp count = 0;
    bool single = false;
    OwnedRef converted;
    kestrel_native::Scratch<double> copy;
};

// False with TypeError (or numpy's conversion error) naming the argument.
bool readMatrices(PyObject* object, const char* name, MatrixTable& table, bool oneForAll = false);

// Keeps its own copy of the values (when an output shares memory with them).
bool copyMatrices(MatrixTable& table);

// Row n's components, the defaults standing in for the columns the table
// lacks. Element by element rather than a copy of a run-time length, which
// the compiler makes a library call whose wide stores the reads of the
// components then wait for.
template <class Transform>
std::array<double, Transform::kComponents> rowComponents(const RowTable& table, npy_intp row) {
    constexpr std::array<double, Transform::kComponents> kDefaults = Transform::defaults();
    const double* const values = table.values + row * table.width;
    std::array<double, Transform::kComponents> components;
    for (std::size_t i = 0; i < Transform::kComponents; ++i) {
        components[i] = static_cast<npy_intp>(i) < table.width ? values[i] : kDefaults[i];
    }
    return components;
}

// What a table function says of the first row whose rotation rotMatrix
// refuses (a zero axis), with the row as a Py_ssize_t.
extern const char kZeroLengthAxisRow[];

// The first of the selected rows that the single function refuses, or -1.
template <class Transform>
npy_intp firstRefusedRow(const RowTable& table, const kestrel_native::RowSelection& rows) {
    for (npy_intp k = 0; k < rows.count(); ++k) {
        const npy_intp row = rows.at(k);
        if (Transform::refuses(rowComponents<Transform>(table, row))) {
            return row;
        }
    }
    return -1;
}

// The arguments of a function of one table, (table, out=None, rows=None):
// the table read by read(object, table), then rows= against its rows.
struct TableCall {
    RowTable table;
    kestrel_native::RowSelection rows;
    PyObject* out = Py_None;
};

extern const char* const kTableKeywords[];

template <class Read>
bool readTableCall(PyObject* args, PyObject* keywords, const char* format, Read read, TableCall& call) {
    PyObject* tableObject = nullptr;
    PyObject* rowsObject = Py_None;
    return PyArg_ParseTupleAndKeywords(args, keywords, format, const_cast<char**>(kTableKeywords), &tableObject,
                                       &call.out, &rowsObject) &&
           read(tableObject, call.table) && call.rows.read(rowsObject, call.table.rows, call.out != Py_None);
}

extern template VectorArgument readVector<3>(PyObject*, const std::array<double, 3>&, std::array<double, 3>&);
extern template VectorArgument readVector<4>(PyObject*, const std::array<double, 4>&, std::array<double, 4>&);

// parents of a hierarchy (common/parents.hpp), checked by the kernel's
// vectorised pass; false with the error set.
bool readParents(PyObject* object, kestrel_native::IndexArray& parents);

}  // namespace affinekit

#endif
