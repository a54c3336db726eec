// rotationsToQuaternions and quaternionsToRotations: tables of rotations
// converted between rotMatrix's axis-angle (x, y, z, a) and quaternions
// (x, y, z, w), by the statements of kernels/quaternions.hpp, on the
// kernel chosen for them (rows side by side).
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/quaternions.hpp"
#include "results.hpp"

namespace affinekit {

namespace {

const char kQuaternionWidthError[] = "table must be an (N, 4) table of quaternions x,y,z,w, not of width %zd";
const char kRefusedQuaternionRow[] = "Quaternion must be four finite numbers, not all zero (row %zd)";

// Axis-angle rotations, read as rotMatrices reads its table, to quaternions.
struct ToQuaternions {
    using Row = Rotation;
    static constexpr const char* kFormat = "O|OO:rotationsToQuaternions";
    static constexpr const char* kRefusedRow = kZeroLengthAxisRow;
    static constexpr bool kToQuaternions = true;

    static bool read(PyObject* object, RowTable& table) { return readRowTable(object, "rotationsToQuaternions", table); }
};

// Quaternions, four columns a row, to axis-angle rotations.
struct ToRotations {
    // A quaternion as a table's row, for rowComponents and firstRefusedRow
    // (the table has all four columns, so the defaults are never read).
    using Row = QuaternionRotation;
    static constexpr const char* kFormat = "O|OO:quaternionsToRotations";
    static constexpr const char* kRefusedRow = kRefusedQuaternionRow;
    static constexpr bool kToQuaternions = false;

    static bool read(PyObject* object, RowTable& table) {
        if (!readRowTable(object, "quaternionsToRotations", table)) {
            return false;
        }
        if (table.width != kRotationColumns) {
            PyErr_Format(PyExc_TypeError, kQuaternionWidthError, static_cast<Py_ssize_t>(table.width));
            return false;
        }
        return true;
    }
};

// Every selected row checked before anything is written; an out that shares
// memory with the table is filled from a copy of it.
template <class Conversion>
PyObject* convertTable(PyObject* args, PyObject* keywords) {
    TableCall call;
    if (!readTableCall(args, keywords, Conversion::kFormat, Conversion::read, call)) {
        return nullptr;
    }
    RowTable& table = call.table;
    const npy_intp refused = firstRefusedRow<typename Conversion::Row>(table, call.rows);
    if (refused >= 0) {
        PyErr_Format(PyExc_ValueError, Conversion::kRefusedRow, static_cast<Py_ssize_t>(refused));
        return nullptr;
    }
    OwnedRef result;
    if (!rotationTable(call.out, table.rows, result)) {
        return nullptr;
    }
    double* const data = matrixData(result.get());
    const std::size_t bytes = static_cast<std::size_t>(table.rows * kRotationColumns) * sizeof(double);
    if (kestrel_native::overlaps(data, bytes, table.values, tableBytes(table)) && !copyValues(table)) {
        return nullptr;
    }
    const QuaternionJob job = {Conversion::kToQuaternions, table.values, table.width,
                               call.rows.all() ? nullptr : call.rows.list(), call.rows.count(), data};
    kestrel_native::runReleasingGil(call.rows.count() >= kReleaseGilRows, [&] { productKernel().quaternionRows(job); });
    return result.release();
}

}  // namespace

const char kRotationsToQuaternionsDoc[] =
    KESTREL_SIGNATURE("rotationsToQuaternions(table, out=None, rows=None)")
    "rotationsToQuaternions( table[][4], out=None, rows=None )\n"
    "Quaternions x,y,z,w of a table of axis-angle rotations\n"
    "table -- one rotation x,y,z,a a row (a in radians), read as rotMatrix reads its argument\n"
    "out -- an (N, 4) float64 array to fill, instead of a new one\n"
    "rows -- the rows of out to compute (indices or a mask), the others kept\n"
    "\n"
    "returns an (N, 4) array: (0, 0, 0, 1) where rotMatrix gives (None, None),\n"
    "else (x*s, y*s, z*s, cos(a/2)) with x,y,z the unit axis and s = sin(a/2);\n"
    "a row rotMatrix refuses (a zero axis) makes the whole call raise its ValueError.";

PyObject* rotationsToQuaternions(PyObject*, PyObject* args, PyObject* keywords) {
    return convertTable<ToQuaternions>(args, keywords);
}

const char kQuaternionsToRotationsDoc[] =
    KESTREL_SIGNATURE("quaternionsToRotations(table, out=None, rows=None)")
    "quaternionsToRotations( table[][4], out=None, rows=None )\n"
    "Axis-angle rotations x,y,z,a of a table of quaternions x,y,z,w\n"
    "table -- one quaternion x,y,z,w a row, four finite numbers not all zero\n"
    "out -- an (N, 4) float64 array to fill, instead of a new one\n"
    "rows -- the rows of out to compute (indices or a mask), the others kept\n"
    "\n"
    "returns an (N, 4) array, the rotation of q/|q| with its angle in [0, pi]:\n"
    "q negated where w < 0, then the unit axis x,y,z/l and the angle\n"
    "2*atan2(l, w), l the length of x,y,z; (0, 1, 0, 0) where l is zero.";

PyObject* quaternionsToRotations(PyObject*, PyObject* args, PyObject* keywords) {
    return convertTable<ToRotations>(args, keywords);
}

}  // namespace affinekit
