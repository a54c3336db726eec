// The parents table of a hierarchy of nodes, read one way for both modules:
// for each node, the index of its parent, an earlier row, or -1 for a root.
// Every function that takes parents refuses the same tables with the same
// message, naming the first row whose parent is not -1 or an earlier row.
#ifndef KESTREL_NATIVE_PARENTS_HPP
#define KESTREL_NATIVE_PARENTS_HPP

#include "indices.hpp"

#include <cstdint>

namespace kestrel_native {

const char kParentsExpected[] = "a one-dimensional table of integers (N,)";
const char kParentError[] = "parents[%ld] is %ld: a parent must be -1 (a root) or an earlier row";

// -1 <= parent < row exactly when parent + 1, unsigned, is at most row.
inline bool isParentOf(npy_intp parent, npy_intp row) {
    return static_cast<std::uint64_t>(parent) + 1 <= static_cast<std::uint64_t>(row);
}

// The first row whose parent is not -1 or an earlier row, or count.
inline npy_intp firstRefusedParent(const npy_intp* parents, npy_intp count) {
    npy_intp n = 0;
    while (n < count && isParentOf(parents[n], n)) {
        ++n;
    }
    return n;
}

// The error for row's parent, which isParentOf refused; returns false.
static inline bool refuseParent(const npy_intp* parents, npy_intp row) {
    PyErr_Format(PyExc_ValueError, kParentError, static_cast<long>(row), static_cast<long>(parents[row]));
    return false;
}

// Whether a whole table is valid, one comparison a row (a kernel's
// vectorised loop, or none when the caller checks the rows as it reads them).
using ParentsCheck = bool (*)(const npy_intp* parents, npy_intp count);

// The first refused row of a table whose rows before end a check found
// refused (end at most parents.count); the error set, false returned.
static inline bool refuseFirstParent(const npy_intp* parents, npy_intp end) {
    return refuseParent(parents, firstRefusedParent(parents, end));
}

// Reads parents as a table of integers (in place when it is an intp array)
// and, with a check, refuses the table when a row's parent is not -1 or an
// earlier row. The first such row is looked for only when there is one.
static inline bool readParents(PyObject* object, IndexArray& parents, ParentsCheck check) {
    if (!readIndexArray(object, "parents", kParentsExpected, parents)) {
        return false;
    }
    const npy_intp* const values = parents.values;
    if (check == nullptr || check(values, parents.count)) {
        return true;
    }
    return refuseFirstParent(values, parents.count);
}

const char kBoxCountError[] = "%s has %ld boxes and parents %ld: they must have the same length";

// A table of one box a node (count rows) beside parents of parentCount.
static inline bool checkBoxCount(npy_intp count, const char* name, npy_intp parentCount) {
    if (count != parentCount) {
        PyErr_Format(PyExc_ValueError, kBoxCountError, name, static_cast<long>(count), static_cast<long>(parentCount));
        return false;
    }
    return true;
}

}  // namespace kestrel_native

#endif
