// transMatrices, scaleMatrices and rotMatrices: a table of one kind of
// transform, one row each, in one call.
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/matrices.hpp"
#include "results.hpp"

#include <cstring>

namespace affinekit {

namespace {

// Writes the forward and inverse matrix of each selected row at offset row * kMatrixValues in the
// two output buffers. Rows outside the selection are never written, so they keep whatever out
// already held.
template <class Transform>
void fillMatrices(const RowTable& table, const kestrel_native::RowSelection& rows, double* forward,
                  double* inverse) {
    for (npy_intp k = 0; k < rows.count(); ++k) {
        const npy_intp row = rows.at(k);
        double* const rowForward = forward + row * kMatrixValues;
        double* const rowInverse = inverse + row * kMatrixValues;
        MatrixValues forwardValues, inverseValues;
        // When matrixValues reports anything other than Request::Transform for a row, both
        // matrices of that row become the identity. This is the case the docstrings describe as
        // the single-row function giving (None, None).
        if (matrixValues<Transform>(rowComponents<Transform>(table, row), forwardValues, inverseValues) ==
            Request::Transform) {
            std::memcpy(rowForward, forwardValues.data(), sizeof(MatrixValues));
            std::memcpy(rowInverse, inverseValues.data(), sizeof(MatrixValues));
        } else {
            std::memcpy(rowForward, kIdentity.data(), sizeof(MatrixValues));
            std::memcpy(rowInverse, kIdentity.data(), sizeof(MatrixValues));
        }
    }
}

// Parses the table and the optional out and rows arguments, then rejects the whole call if any
// selected row is refused. It then obtains or checks the two output arrays, fills the selected
// rows and returns them as a (forward, inverse) pair. Each failure returns nullptr with the Python
// error left set.
template <class Transform>
PyObject* transformTable(PyObject* args, PyObject* keywords) {
    TableCall call;
    const auto read = [](PyObject* object, RowTable& table) {
        return readRowTable(object, Transform::kTableName, table);
    };
    if (!readTableCall(args, keywords, Transform::kTableFormat, read, call)) {
        return nullptr;
    }
    RowTable& table = call.table;
    const kestrel_native::RowSelection& rows = call.rows;
    PyObject* const out = call.out;
    // The refused-row check runs before matrixTables and the fill. A refused row therefore raises
    // before any matrix is written, and a caller's out arrays stay untouched.
    const npy_intp refused = firstRefusedRow<Transform>(table, rows);
    if (refused >= 0) {
        PyErr_Format(PyExc_ValueError, kZeroLengthAxisRow, static_cast<Py_ssize_t>(refused));
        return nullptr;
    }
    OwnedRef forward, inverse;
    if (!matrixTables(out, table.rows, forward, inverse)) {
        return nullptr;
    }
    double* const forwardData = matrixData(forward.get());
    double* const inverseData = matrixData(inverse.get());
    const std::size_t outBytes = matrixBytes(table.rows);
    // If either output buffer overlaps the table's values, filling one row could overwrite the
    // inputs of a row filled later. In that case copyValues runs on the table before filling.
    const bool sharesTable =
        kestrel_native::overlaps(forwardData, outBytes, table.values, tableBytes(table)) ||
        kestrel_native::overlaps(inverseData, outBytes, table.values, tableBytes(table));
    if (sharesTable && !copyValues(table)) {
        return nullptr;
    }
    // The fill runs with the GIL released only when at least kReleaseGilRows rows are selected.
    // Smaller selections run with the GIL held.
    kestrel_native::runReleasingGil(rows.count() >= kReleaseGilRows,
                                    [&] { fillMatrices<Transform>(table, rows, forwardData, inverseData); });
    // Both owned references are moved into pairOf, so this function keeps no reference to either
    // array.
    return kestrel_native::pairOf(std::move(forward), std::move(inverse));
}

}  // namespace

const char kTransMatricesDoc[] =
    KESTREL_SIGNATURE("transMatrices(table, out=None, rows=None)")
    "transMatrices( table[][3], out=None, rows=None )\n"
    "Translation matrices and their inverses for a table of translations\n"
    "table -- one translation x,y,z a row, read as transMatrix reads its argument\n"
    "out -- a pair of (N, 4, 4) float64 arrays to fill, instead of new ones\n"
    "rows -- the rows of out to compute (indices or a mask), the others kept\n"
    "\n"
    "returns (forward, inverse), two (N, 4, 4) arrays whose matrix n is what\n"
    "transMatrix gives for row n, the identity where it gives (None, None).";

// The module argument is ignored. The Translation instantiation supplies the table name and format
// used in parsing.
PyObject* transMatrices(PyObject*, PyObject* args, PyObject* keywords) {
    return transformTable<Translation>(args, keywords);
}

const char kScaleMatricesDoc[] =
    KESTREL_SIGNATURE("scaleMatrices(table, out=None, rows=None)")
    "scaleMatrices( table[][3], out=None, rows=None )\n"
    "Scale matrices and their inverses for a table of scale factors\n"
    "table -- one set of factors x,y,z a row, read as scaleMatrix reads its argument\n"
    "out -- a pair of (N, 4, 4) float64 arrays to fill, instead of new ones\n"
    "rows -- the rows of out to compute (indices or a mask), the others kept\n"
    "\n"
    "returns (forward, inverse), two (N, 4, 4) arrays whose matrix n is what\n"
    "scaleMatrix gives for row n, the identity where it gives (None, None).";

// This is the same path as transMatrices, with Scale choosing how each row is read and turned into
// matrices.
PyObject* scaleMatrices(PyObject*, PyObject* args, PyObject* keywords) {
    return transformTable<Scale>(args, keywords);
}

const char kRotMatricesDoc[] =
    KESTREL_SIGNATURE("rotMatrices(table, out=None, rows=None)")
    "rotMatrices( table[][4], out=None, rows=None )\n"
    "Rotation matrices and their inverses for a table of axes and angles\n"
    "table -- one rotation x,y,z,a a row (a in radians), read as rotMatrix reads its argument\n"
    "out -- a pair of (N, 4, 4) float64 arrays to fill, instead of new ones\n"
    "rows -- the rows of out to compute (indices or a mask), the others kept\n"
    "\n"
    "returns (forward, inverse), two (N, 4, 4) arrays whose matrix n is what\n"
    "rotMatrix gives for row n, the identity where it gives (None, None);\n"
    "a row it refuses (a zero axis) makes the whole call raise its ValueError.";

// With Rotation, a refused row, which the docstring gives as a zero axis, makes firstRefusedRow
// fail the whole call with kZeroLengthAxisRow naming that row.
PyObject* rotMatrices(PyObject*, PyObject* args, PyObject* keywords) {
    return transformTable<Rotation>(args, keywords);
}

}  // namespace affinekit
