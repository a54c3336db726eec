// What the functions of planesieve read and make alike: the plane table, the
// tolerance, a hierarchy of boxes, and the result arrays (new, or given as
// out=).
#ifndef KESTREL_PLANESIEVE_ARGUMENTS_HPP
#define KESTREL_PLANESIEVE_ARGUMENTS_HPP

#include "../common/indices.hpp"
#include "../common/numpy_module.hpp"
#include "../common/rows.hpp"
#include "../common/kernels/scratch.hpp"
#include "../common/tables.hpp"
#include "kernels/kernels.hpp"

#include <cstring>

namespace planesieve {

using kestrel_native::OwnedRef;
using kestrel_native::Table;
using kestrel_native::TableArgument;

constexpr npy_intp kPlaneWidth = 4;

// planes: a table of rows of 4 (TypeError naming the width otherwise).
bool checkPlaneWidth(const Table& planes);
bool readPlanes(PyObject* object, TableArgument& planes);

// ValueError with nanMessage for a NaN tolerance.
bool isNumberTolerance(double tolerance, const char* nanMessage);

// The optional tolerance (null when not given: 0), read as the interpreter
// reads a float argument.
bool readTolerance(PyObject* object, const char* nanMessage, double& tolerance);

// Beyond this many point-plane tests a scan lets other interpreter threads
// run; the argument arrays stay referenced until the call returns.
constexpr npy_intp kReleaseGilTests = 10000;

template <typename Scan>
inline void scan(npy_intp tests, Scan work) {
    kestrel_native::runReleasingGil(tests > kReleaseGilTests, work);
}

// Whether count verdicts share memory with a table's values.
bool overlapsTable(const npy_intp* verdicts, npy_intp count, const Table& table);

// A result of the given shape and type (typeError: what out must be
// instead): out itself when it is a writeable, aligned, C-contiguous array
// of that type and shape, else a new one (out None); null with TypeError or
// ValueError for any other out, before anything is written.
OwnedRef resultArray(PyObject* out, int dimensions, const npy_intp* dims, int typenum, std::size_t itemSize,
                     const char* typeError);

// The intp verdicts of count rows.
OwnedRef verdictArray(PyObject* out, npy_intp count);

npy_intp* verdictData(PyObject* array);

// Writes count values through fill(values) into result (a result array's
// data), or, when it shares memory with an input (a view of the same
// buffer), into scratch first (a copy of it, whose rows not listed keep
// their values), so that no input is overwritten while it is still being
// read. fill returns false with an error set; false, nothing written, with
// MemoryError set when there is no scratch.
template <typename T, typename Fill>
bool fillResult(T* result, npy_intp count, bool sharesInput, Fill fill) {
    if (!sharesInput) {
        return fill(result);
    }
    kestrel_native::Scratch<T> scratch;
    if (!kestrel_native::allocateScratch(scratch, static_cast<std::size_t>(count))) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
    std::memcpy(scratch.get(), result, bytes);
    const bool filled = fill(scratch.get());
    std::memcpy(result, scratch.get(), bytes);
    return filled;
}

template <typename Fill>
bool fillVerdicts(PyObject* result, npy_intp count, bool sharesInput, Fill fill) {
    return fillResult(verdictData(result), count, sharesInput, fill);
}

// With rows=, the listed boxes (or point tables) are gathered a chunk at a
// time into storage of their own, computed there by the kernel as a table
// of their own, and their results put in their rows: the kernels stay as
// they are, and a chunk stays in the first-level cache.
constexpr npy_intp kGatheredRows = 256;
constexpr npy_intp kBoxValues = 3;

// The first three values of the rows at positions start to start + count of
// the selection, from a table of the given width, as rows of three.
inline void gatherBoxRows(const double* from, npy_intp width, const kestrel_native::RowSelection& rows,
                          npy_intp start, npy_intp count, double* to) {
    for (npy_intp k = 0; k < count; ++k) {
        const double* const row = from + rows.at(start + k) * width;
        for (npy_intp axis = 0; axis < kBoxValues; ++axis) {
            to[k * kBoxValues + axis] = row[axis];
        }
    }
}

template <typename T>
void scatterRows(const T* from, const kestrel_native::RowSelection& rows, npy_intp start, npy_intp count, T* to) {
    for (npy_intp k = 0; k < count; ++k) {
        to[rows.at(start + k)] = from[k];
    }
}

// A hierarchy of boxes, as the functions that walk one take it: parents
// (checked row by row as the walk reads it), each node's box (lows,
// highs) and the box around its subtree (subtreeLows, subtreeHighs).
struct HierarchyArguments {
    kestrel_native::IndexArray parents;
    TableArgument lows, highs, subtreeLows, subtreeHighs;

    // From the objects of parents, lows, highs, subtreeLows and subtreeHighs;
    // then their widths and row counts.
    bool read(PyObject* const objects[5]);
    bool check() const;
    npy_intp count() const { return parents.count; }
    planesieve_kernels::HierarchyBoxes boxes() const;
    // Whether memory of count values of the given size shares memory with them.
    bool sharedBy(const void* values, std::size_t valueSize) const;
};

// Beyond this many rows a walk over a hierarchy lets other interpreter
// threads run; the argument arrays stay referenced until the call returns.
constexpr npy_intp kReleaseGilRows = 1000;

template <typename Walk>
inline void walk(npy_intp rows, Walk work) {
    kestrel_native::runReleasingGil(rows >= kReleaseGilRows, work);
}

}  // namespace planesieve

#endif
