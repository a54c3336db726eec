// planesieve: view-frustum culling of a point table against a plane table,
// and of whole sets of boxes or point tables in one call.
//
// A point (x, y, z) is inside plane (a, b, c, d) when a*x + b*y + c*z + d is
// at least -tolerance (tolerance 0 unless given). The first plane that has
// every point outside culls them.
#define KESTREL_MODULE_FILE
#include "../common/numpy_module.hpp"
#include "../common/result_blocks.hpp"
#include "../common/rows.hpp"
#include "../common/tables.hpp"
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

using kestrel_native::readTable;
using kestrel_native::RowSelection;
using planesieve::checkPlaneWidth;
using planesieve::cullingKernel;
using planesieve::fillVerdicts;
using planesieve::gatherBoxRows;
using planesieve::kBoxValues;
using planesieve::kGatheredRows;
using planesieve::scatterRows;
using planesieve::isNumberTolerance;
using planesieve::OwnedRef;
using planesieve::overlapsTable;
using planesieve::readPlanes;
using planesieve::readTolerance;
using planesieve::scan;
using planesieve::Table;
using planesieve::TableArgument;
using planesieve::verdictArray;
using planesieve::verdictData;
namespace kernels = planesieve_kernels;

// cullResult compares against this to pick the not-culled answer.
constexpr npy_intp kNoCullingPlane = planesieve_kernels::kNotCulled;

// One %ld is filled with the width, as checkPointWidth requires.
const char kPointWidthError[] = "Points must be an x*3 or x*4 array, second dimension was %ld";
const char kNanToleranceError[] = "planeCull tolerance must be a number, not NaN";

// ----------------------------------------------------------- the kernels

npy_intp firstCullingPlane(const Table& planes, const double* points, npy_intp pointCount,
                           npy_intp pointWidth, double tolerance) {
    // Fewer than kSimdMinPoints points go to the plain function, and more go to the chosen kernel.
    // Both take the limit -tolerance. Example: tolerance 0.5 gives limit -0.5, so a point whose
    // plane value is -0.3 is inside.
    if (pointCount < kernels::kSimdMinPoints) {
        return kernels::firstCullingPlaneOfPoints(planes.rows, planes.count, points, pointCount, pointWidth,
                                                  -tolerance);
    }
    return cullingKernel().firstCullingPlane(planes.rows, planes.count, points, pointCount, pointWidth,
                                             -tolerance);
}

// message has one %ld for the width.
bool checkPointWidth(npy_intp width, const char* message) {
    // Whether the width is allowed is decided by isPointWidth. Otherwise a TypeError is raised
    // with the width as a long.
    if (kestrel_native::isPointWidth(width)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, message, static_cast<long>(width));
    return false;
}

bool checkWidths(const Table& planes, const Table& points) {
    // Planes are checked first, so a bad plane table is reported before a bad point table.
    return checkPlaneWidth(planes) && checkPointWidth(points.width, kPointWidthError);
}

// The point tables argument is named in its errors, as planes are.
const char kPointTablesExpected[] = "an (N, Q, 3) or (N, Q, 4) array of point tables";

const char kPlaneCullDoc[] =
    "planeCull( planes[][4], points[][4] )\n"
    "Do frustum-culling for plane and points\n"
    "planes -- Frustum plane equations\n"
    "points -- bounding-box points\n"
    "\n"
    "returns (1, cullingPlaneIndex) if culled\n"
    "\t(0,None) if not culled";

// planes, points and the optional tolerance. The interpreter's parser is
// asked only when there are not exactly two arguments.
bool parseArguments(PyObject* args, PyObject*& planes, PyObject*& points, double& tolerance) {
    // With exactly two positional arguments, the tuple is read directly and tolerance keeps the
    // caller's 0.0. With three, the parser reads tolerance as a double and NaN is refused. Any
    // other count makes the parser raise.
    if (PyTuple_GET_SIZE(args) == 2) {
        // These are borrowed references from the tuple, used only while args lives.
        planes = PyTuple_GET_ITEM(args, 0);
        points = PyTuple_GET_ITEM(args, 1);
        return true;
    }
    return PyArg_ParseTuple(args, "OO|d", &planes, &points, &tolerance) &&
           isNumberTolerance(tolerance, kNanToleranceError);
}

// Not culled gives (0, None), and culled gives (1, index).
PyObject* cullResult(npy_intp culling) {
    using kestrel_native::newReference;
    if (culling == kNoCullingPlane) {
        return kestrel_native::pairOf(OwnedRef(kestrel_native::newInt(0)), newReference(Py_None));
    }
    // The whole index, as a Python int: the same object "(ii)" would give
    // for every index that fits an int.
    return kestrel_native::pairOf(OwnedRef(kestrel_native::newInt(1)),
                                  OwnedRef(kestrel_native::newIndex(static_cast<Py_ssize_t>(culling))));
}

PyObject* planeCull(PyObject*, PyObject* args) {
    PyObject* planesObject = nullptr;
    PyObject* pointsObject = nullptr;
    double tolerance = 0.0;
    if (!parseArguments(args, planesObject, pointsObject, tolerance)) {
        return nullptr;
    }
    TableArgument planes;
    TableArgument points;
    if (!readTable(planesObject, planes) || !readTable(pointsObject, points)) {
        return nullptr;
    }
    // Widths are checked only after both tables have been read.
    if (!checkWidths(planes.table, points.table)) {
        return nullptr;
    }
    const Table& pointTable = points.table;
    return cullResult(
        firstCullingPlane(planes.table, pointTable.rows, pointTable.count, pointTable.width, tolerance));
}

// ------------------------------------------------------ many sets at once

const char kBoxesNanTolerance[] = "planeCullBoxes tolerance must be a number, not NaN";
const char kManyNanTolerance[] = "planeCullMany tolerance must be a number, not NaN";
const char kPointTablesWidthError[] =
    "Point tables must be an x*y*3 or x*y*4 array, third dimension was %ld";
constexpr int kPointTablesDepth = 3;

// When every row is selected, the kernel runs once over the whole table. Otherwise listed rows are
// gathered a chunk at a time into stack buffers kBoxValues wide and culled into local verdicts.
// Those are then scattered to their rows of job.verdicts, so rows not listed keep their values.
void cullBoxes(const kernels::BoxJob& job, const RowSelection& rows) {
    if (rows.all()) {
        cullingKernel().cullBoxes(job, 0, rows.count());
        return;
    }
    double lows[kGatheredRows * kBoxValues], highs[kGatheredRows * kBoxValues];
    npy_intp verdicts[kGatheredRows];
    for (npy_intp start = 0; start < rows.count(); start += kGatheredRows) {
        const npy_intp count = std::min(kGatheredRows, rows.count() - start);
        gatherBoxRows(job.lows, job.lowWidth, rows, start, count, lows);
        gatherBoxRows(job.highs, job.highWidth, rows, start, count, highs);
        // The chunk keeps the planes and limit and swaps in the gathered tables, so its verdicts
        // index the chunk and not the table.
        const kernels::BoxJob chunk = {job.planes, job.planeCount, lows,      kBoxValues,
                                       highs,      kBoxValues,     job.limit, verdicts};
        cullingKernel().cullBoxes(chunk, 0, count);
        scatterRows(verdicts, rows, start, count, job.verdicts);
    }
}

bool sharesTable(PyObject* result, npy_intp count, const Table& table) {
    // The count verdicts of result are tested for overlap with table.
    return overlapsTable(verdictData(result), count, table);
}

const char* const kBoxKeywords[] = {"planes", "lows", "highs", "tolerance", "out", "rows", nullptr};

const char kPlaneCullBoxesDoc[] =
    KESTREL_SIGNATURE("planeCullBoxes(planes, lows, highs, tolerance=0.0, out=None, rows=None)")
    "planeCullBoxes( planes[][4], lows[][3], highs[][3], tolerance=0.0, out=None, rows=None )\n"
    "Do frustum-culling for many axis-aligned boxes at once\n"
    "planes -- Frustum plane equations\n"
    "lows -- each box's lowest corner (x, y, z)\n"
    "highs -- each box's highest corner (x, y, z)\n"
    "tolerance -- a point whose plane value is at least -tolerance is inside\n"
    "out -- an intp array of len(lows) to fill, instead of a new one\n"
    "rows -- the rows of out to decide (indices or a mask), the others kept\n"
    "\n"
    "returns an intp array: for each box, the index of the first plane that\n"
    "has all 8 of its corners outside, or -1 if no plane does";

PyObject* planeCullBoxes(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject *planesObject, *lowsObject, *highsObject, *toleranceObject = nullptr, *out = Py_None;
    PyObject* rowsObject = Py_None;
    double tolerance = 0.0;
    // The tolerance object is converted by readTolerance, which refuses NaN with this function's
    // own message.
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOO|OOO:planeCullBoxes",
                                     const_cast<char**>(kBoxKeywords), &planesObject, &lowsObject,
                                     &highsObject, &toleranceObject, &out, &rowsObject) ||
        !readTolerance(toleranceObject, kBoxesNanTolerance, tolerance)) {
        return nullptr;
    }
    TableArgument planes, lows, highs;
    // The order is planes, then box tables, then the plane width check, then the box check. The
    // first failure returns with its error set.
    if (!readPlanes(planesObject, planes) || !kestrel_native::readBoxTables(lowsObject, highsObject, lows, highs) ||
        !checkPlaneWidth(planes.table) || !kestrel_native::checkBoxTables(lows.table, highs.table)) {
        return nullptr;
    }
    const npy_intp count = lows.table.count;
    RowSelection rows;
    if (!rows.read(rowsObject, count, out != Py_None)) {
        return nullptr;
    }
    OwnedRef result = verdictArray(out, count);
    if (!result) {
        return nullptr;
    }
    // The verdicts are tested against all three inputs, and the answer is passed to fillVerdicts.
    const bool sharesInput = sharesTable(result.get(), count, planes.table) ||
                             sharesTable(result.get(), count, lows.table) ||
                             sharesTable(result.get(), count, highs.table);
    const bool filled = fillVerdicts(result.get(), count, sharesInput, [&](npy_intp* verdicts) {
        // The limit is -tolerance, as in firstCullingPlane.
        const kernels::BoxJob job = {planes.table.rows, planes.table.count, lows.table.rows,
                                     lows.table.width,  highs.table.rows,   highs.table.width,
                                     -tolerance,        verdicts};
        // scan gets the work as selected rows times planes.
        scan(rows.count() * planes.table.count, [&] { cullBoxes(job, rows); });
        return true;
    });
    return filled ? result.release() : nullptr;
}

// A table of point tables, (N, Q, 3) or (N, Q, 4).
struct PointTables {
    // Row-major values: table n starts at n * pointCount * width.
    const double* values = nullptr;
    npy_intp count = 0;
    npy_intp pointCount = 0;
    npy_intp width = 0;
    // This holds a converted array so that values stays valid.
    OwnedRef converted;
};

// A ready 3-D float64 array is used as it is; anything else is converted to exactly three
// dimensions. The width is not checked here, since planeCullMany checks it afterwards.
bool readPointTables(PyObject* object, PointTables& tables) {
    PyObject* array = object;
    if (!kestrel_native::isReadyDoubleArray(object, kPointTablesDepth)) {
        tables.converted = kestrel_native::toDoubleArray(object, kPointTablesDepth, kPointTablesDepth);
        if (!tables.converted) {
            kestrel_native::nameArgumentError("pointTables", kPointTablesExpected);
            return false;
        }
        array = tables.converted.get();
    }
    PyArrayObject* const view = kestrel_native::asArray(array);
    tables.values = kestrel_native::doubleData(array);
    tables.count = PyArray_DIM(view, 0);
    tables.pointCount = PyArray_DIM(view, 1);
    tables.width = PyArray_DIM(view, 2);
    return true;
}

const char* const kManyKeywords[] = {"planes", "pointTables", "tolerance", "out", "rows", nullptr};

// Tables of few points (fewer than kSimdMinPoints, one table a lane), the
// listed ones gathered a chunk at a time as boxes are; a larger table is
// scanned where it lies.
constexpr npy_intp kGatheredTables = 64;
// The values of the largest table sent here, kSimdMinPoints - 1 points at the widest width of 4.
// This sizes the stack buffer of gathered tables.
constexpr npy_intp kMostGatheredValues = (kernels::kSimdMinPoints - 1) * 4;

// This is called only for tables of fewer than kSimdMinPoints points, so each copied table fits
// its kMostGatheredValues slot. Listed tables are packed one after another, culled as a chunk, and
// scattered back to their rows.
void cullTables(const kernels::TableJob& job, const RowSelection& rows) {
    if (rows.all()) {
        cullingKernel().cullTables(job, 0, rows.count());
        return;
    }
    const npy_intp tableValues = job.pointCount * job.width;
    double values[kGatheredTables * kMostGatheredValues];
    npy_intp verdicts[kGatheredTables];
    for (npy_intp start = 0; start < rows.count(); start += kGatheredTables) {
        const npy_intp count = std::min(kGatheredTables, rows.count() - start);
        for (npy_intp k = 0; k < count; ++k) {
            std::memcpy(values + k * tableValues, job.values + rows.at(start + k) * tableValues,
                        static_cast<std::size_t>(tableValues) * sizeof(double));
        }
        const kernels::TableJob chunk = {job.planes, job.planeCount, values,   job.pointCount,
                                         job.width,  job.limit,      verdicts};
        cullingKernel().cullTables(chunk, 0, count);
        scatterRows(verdicts, rows, start, count, job.verdicts);
    }
}

const char kPlaneCullManyDoc[] =
    KESTREL_SIGNATURE("planeCullMany(planes, pointTables, tolerance=0.0, out=None, rows=None)")
    "planeCullMany( planes[][4], pointTables[][][3], tolerance=0.0, out=None, rows=None )\n"
    "Do frustum-culling for many point tables at once\n"
    "planes -- Frustum plane equations\n"
    "pointTables -- one table of points (x, y, z) for each body\n"
    "tolerance -- a point whose plane value is at least -tolerance is inside\n"
    "out -- an intp array of len(pointTables) to fill, instead of a new one\n"
    "rows -- the rows of out to decide (indices or a mask), the others kept\n"
    "\n"
    "returns an intp array: for each point table, the index of the first\n"
    "plane that has all of its points outside, or -1 if no plane does";

PyObject* planeCullMany(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject *planesObject, *tablesObject, *toleranceObject = nullptr, *out = Py_None, *rowsObject = Py_None;
    double tolerance = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OO|OOO:planeCullMany",
                                     const_cast<char**>(kManyKeywords), &planesObject, &tablesObject,
                                     &toleranceObject, &out, &rowsObject) ||
        !readTolerance(toleranceObject, kManyNanTolerance, tolerance)) {
        return nullptr;
    }
    TableArgument planes;
    PointTables tables;
    if (!readPlanes(planesObject, planes) || !readPointTables(tablesObject, tables) ||
        !checkPlaneWidth(planes.table) || !checkPointWidth(tables.width, kPointTablesWidthError)) {
        return nullptr;
    }
    const npy_intp count = tables.count;
    RowSelection rows;
    if (!rows.read(rowsObject, count, out != Py_None)) {
        return nullptr;
    }
    OwnedRef result = verdictArray(out, count);
    if (!result) {
        return nullptr;
    }
    const npy_intp tableValues = tables.pointCount * tables.width;
    // The point tables are viewed as count rows of tableValues doubles for the overlap test.
    const bool sharesInput = sharesTable(result.get(), count, planes.table) ||
                             overlapsTable(verdictData(result.get()), count, {tables.values, count, tableValues});
    const bool filled = fillVerdicts(result.get(), count, sharesInput, [&](npy_intp* verdicts) {
        // scan gets the work as selected rows times points times planes.
        scan(rows.count() * tables.pointCount * planes.table.count, [&] {
            // Small tables are culled a lane each through cullTables. Larger ones are each scanned
            // in place by firstCullingPlane, which takes the tolerance and negates it itself.
            if (tables.pointCount < kernels::kSimdMinPoints) {
                const kernels::TableJob job = {planes.table.rows, planes.table.count, tables.values, tables.pointCount,
                                               tables.width,      -tolerance,         verdicts};
                cullTables(job, rows);
                return;
            }
            for (npy_intp k = 0; k < rows.count(); ++k) {
                const npy_intp n = rows.at(k);
                // Only selected rows are written, so the others in out keep their values.
                verdicts[n] = firstCullingPlane(planes.table, tables.values + n * tableValues,
                                                tables.pointCount, tables.width, tolerance);
            }
        });
        return true;
    });
    return filled ? result.release() : nullptr;
}

// planeCull takes positional arguments only. The keyword functions are cast through void (*)() to
// PyCFunction, and the all-null entry ends the table.
PyMethodDef kMethods[] = {
    {"planeCull", planeCull, METH_VARARGS, kPlaneCullDoc},
    {"planeCullBoxes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(planeCullBoxes)),
     METH_VARARGS | METH_KEYWORDS, kPlaneCullBoxesDoc},
    {"planeCullMany", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(planeCullMany)),
     METH_VARARGS | METH_KEYWORDS, kPlaneCullManyDoc},
    {"frustumPlanes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(planesieve::frustumPlanes)),
     METH_VARARGS | METH_KEYWORDS, planesieve::kFrustumPlanesDoc},
    {"cullTree", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(planesieve::cullTree)),
     METH_VARARGS | METH_KEYWORDS, planesieve::kCullTreeDoc},
    {"visibleRows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(planesieve::visibleRows)),
     METH_VARARGS | METH_KEYWORDS, planesieve::kVisibleRowsDoc},
    {"rayBoxes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(planesieve::rayBoxes)),
     METH_VARARGS | METH_KEYWORDS, planesieve::kRayBoxesDoc},
    {"nearestBox", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(planesieve::nearestBox)),
     METH_VARARGS | METH_KEYWORDS, planesieve::kNearestBoxDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

using planesieve::chooseKernels;
// chooseKernels is passed as the module's setup step.
KESTREL_DEFINE_MODULE_WITH_SETUP(planesieve, kMethods, chooseKernels)
