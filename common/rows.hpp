// The rows= argument of the table functions of both modules: which rows of
// out to compute, the others keeping their values. One reader, so that every
// function takes the same indices and masks with the same errors.
//
// rows is an integer index array (any integer type that casts safely to
// intp, as parents is read) or a boolean mask of N values; the rows it
// lists are kept, apart from the caller's array, sorted and each once, so
// that the order they are given in and repeats do not matter, and a
// function can visit them in increasing order.
#ifndef KESTREL_NATIVE_ROWS_HPP
#define KESTREL_NATIVE_ROWS_HPP

#include "indices.hpp"
#include "numpy_module.hpp"

#include <algorithm>

namespace kestrel_native {

const char kRowsNeedOut[] = "rows needs out=: only the listed rows of out are written, the others keep their values";
const char kRowsExpected[] = "an integer index array or a boolean mask of %ld values";
const char kRowsMaskLength[] = "rows must be a boolean mask of %ld values, one a row, not %ld";
const char kRowOutOfRange[] = "rows[%ld] is %ld: a row must be from 0 to %ld";
const char kRowOfNoRows[] = "rows[%ld] is %ld: there are no rows";

class RowSelection {
public:
    // Every row (rows not given, or listing every row).
    bool all() const { return all_; }
    // The rows to compute, in increasing order, each once (not for all()).
    const npy_intp* list() const { return list_; }
    npy_intp count() const { return count_; }

    // The row at position k of the selection.
    npy_intp at(npy_intp k) const { return all_ ? k : list_[k]; }

    // Reads rows (None: every row) for tables of rowCount rows; false with
    // the error set. hasOut: whether out= was given, which rows needs.
    bool read(PyObject* object, npy_intp rowCount, bool hasOut) {
        all_ = true;
        count_ = rowCount;
        if (object == nullptr || object == Py_None) {
            return true;
        }
        if (!hasOut) {
            PyErr_SetString(PyExc_TypeError, kRowsNeedOut);
            return false;
        }
        char expected[96];
        std::snprintf(expected, sizeof(expected), kRowsExpected, static_cast<long>(rowCount));
        OwnedRef mask;
        if (!readIndexArray(object, "rows", expected, indices_, &mask)) {
            return false;
        }
        if (mask) {
            PyArrayObject* const view = asArray(mask.get());
            return readMask(static_cast<const npy_bool*>(PyArray_DATA(view)), PyArray_DIM(view, 0), rowCount);
        }
        return readIndices(indices_.values, indices_.count, rowCount);
    }

private:
    bool readMask(const npy_bool* mask, npy_intp given, npy_intp rowCount) {
        if (given != rowCount) {
            PyErr_Format(PyExc_ValueError, kRowsMaskLength, static_cast<long>(rowCount), static_cast<long>(given));
            return false;
        }
        npy_intp listed = 0;
        for (npy_intp n = 0; n < rowCount; ++n) {
            listed += mask[n] != 0;
        }
        if (listed == rowCount) {
            return true;
        }
        // Each row is written, and kept only when listed: one more place for
        // the rows after the last listed one.
        if (!allocateScratch(storage_, static_cast<std::size_t>(listed) + 1)) {
            return false;
        }
        npy_intp* const rows = storage_.get();
        npy_intp k = 0;
        for (npy_intp n = 0; n < rowCount; ++n) {
            rows[k] = n;
            k += mask[n] != 0;
        }
        return select(rows, listed);
    }

    // The first row out of range, named in the error.
    static void refuseRow(const npy_intp* given, npy_intp rowCount) {
        npy_intp k = 0;
        while (given[k] >= 0 && given[k] < rowCount) {
            ++k;
        }
        if (rowCount == 0) {
            PyErr_Format(PyExc_IndexError, kRowOfNoRows, static_cast<long>(k), static_cast<long>(given[k]));
        } else {
            PyErr_Format(PyExc_IndexError, kRowOutOfRange, static_cast<long>(k), static_cast<long>(given[k]),
                         static_cast<long>(rowCount - 1));
        }
    }

    bool readIndices(const npy_intp* given, npy_intp count, npy_intp rowCount) {
        // One pass without branches (a list of every row is as long as the
        // table): a negative row is out of range as a huge unsigned one.
        const npy_uintp limit = static_cast<npy_uintp>(rowCount);
        bool outOfRange = false, decreasing = false;
        npy_intp previous = -1;
        for (npy_intp k = 0; k < count; ++k) {
            outOfRange |= static_cast<npy_uintp>(given[k]) >= limit;
            decreasing |= given[k] <= previous;
            previous = given[k];
        }
        if (outOfRange) {
            refuseRow(given, rowCount);
            return false;
        }
        const bool increasing = !decreasing;
        if (increasing && count == rowCount) {
            return true;  // 0 to N - 1, each once
        }
        // A copy of the caller's rows, which an out= array might share
        // memory with.
        if (!allocateScratch(storage_, static_cast<std::size_t>(count))) {
            return false;
        }
        npy_intp* const rows = storage_.get();
        std::copy(given, given + count, rows);
        if (increasing) {
            return select(rows, count);
        }
        std::sort(rows, rows + count);
        const npy_intp unique = std::unique(rows, rows + count) - rows;
        if (unique == rowCount) {
            return true;
        }
        return select(rows, unique);
    }

    bool select(const npy_intp* rows, npy_intp count) {
        all_ = false;
        list_ = rows;
        count_ = count;
        return true;
    }

    bool all_ = true;
    const npy_intp* list_ = nullptr;
    npy_intp count_ = 0;
    IndexArray indices_;
    Scratch<npy_intp> storage_;
};

}  // namespace kestrel_native

#endif
