// transformBoxes: the axis-aligned world box around each box moved by its
// matrix, for a whole table of boxes in one call.
#include "../common/tables.hpp"
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/matrices.hpp"
#include "results.hpp"

#include <cstring>
#include <new>

namespace affinekit {

namespace {

namespace kernels = affinekit_kernels;

// Filled with the counts of matrices and boxes, plus kPairHint only when exactly kPairCount
// matrices came with a different number of boxes. For example, two matrices and five boxes give
// the message with the hint, and three matrices and five boxes give it without. The counts are
// cast to long to match %ld.
const char kBoxCountError[] = "matrices has %ld matrices and lows %ld boxes: they must have the same length%s";
// Two matrices are most often a (forward, inverse) pair given whole.
const char kPairHint[] = " (a (forward, inverse) pair counts as two matrices: give its forward matrix alone)";
constexpr npy_intp kPairCount = 2;

// The world boxes are written to scratch first when out shares memory with
// an input, then copied, so that no input is overwritten while it is read.
struct Scratch {
    // One allocation holds both world tables: the lows fill the first count * kBoxColumns values
    // and the highs follow them.
    kestrel_native::Scratch<double> values;

    bool make(npy_intp count) {
        // Twice count rows of kBoxColumns doubles, for the lows and the highs together.
        return kestrel_native::allocateScratch(values, static_cast<std::size_t>(count) * 2 * kBoxColumns);
    }
};

std::size_t valueBytes(npy_intp count, npy_intp width) {
    return static_cast<std::size_t>(count * width) * sizeof(double);
}

// True when the count * kBoxColumns doubles at output overlap any input. A single matrix is
// measured as count 1, so only its 16 values are compared.
bool sharesAnInput(const double* output, npy_intp count, const MatrixTable& matrices,
                   const kestrel_native::Table& lows, const kestrel_native::Table& highs) {
    const std::size_t bytes = valueBytes(count, kBoxColumns);
    return kestrel_native::overlaps(output, bytes, matrices.values,
                                    valueBytes(matrices.count, kMatrixValues)) ||
           kestrel_native::sharesMemoryWith(output, bytes, lows) ||
           kestrel_native::sharesMemoryWith(output, bytes, highs);
}

// Order matches the "OOO|OO" format, so matrices, lows and highs are required and out and rows are
// optional.
const char* const kBoxKeywords[] = {"matrices", "lows", "highs", "out", "rows", nullptr};

// The listed rows of the world boxes computed aside into out.
void copyRows(const double* from, double* to, const kestrel_native::RowSelection& rows) {
    // Only the selected rows are copied, so rows outside the selection keep whatever out already
    // held.
    for (npy_intp k = 0; k < rows.count(); ++k) {
        const npy_intp row = rows.at(k);
        std::memcpy(to + row * kBoxColumns, from + row * kBoxColumns, kBoxColumns * sizeof(double));
    }
}

}  // namespace

const char kTransformBoxesDoc[] =
    KESTREL_SIGNATURE("transformBoxes(matrices, lows, highs, out=None, rows=None)")
    "transformBoxes( matrices[][4][4], lows[][3], highs[][3], out=None, rows=None )\n"
    "Axis-aligned boxes around boxes moved by matrices\n"
    "matrices -- one matrix (4, 4) for every box, or one for each box (N, 4, 4)\n"
    "lows -- each box's lowest corner (x, y, z)\n"
    "highs -- each box's highest corner (x, y, z)\n"
    "out -- a pair of (N, 3) float64 arrays to fill, instead of new ones\n"
    "rows -- the rows of out to compute (indices or a mask), the others kept\n"
    "\n"
    "returns (worldLows, worldHighs): for each box and coordinate j, the\n"
    "smallest and largest over its 8 corners (x, y, z) of\n"
    "((x*M[0][j] + y*M[1][j]) + z*M[2][j]) + M[3][j], corners whose value is\n"
    "NaN left out (NaN when all 8 are)";

PyObject* transformBoxes(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject *matricesObject, *lowsObject, *highsObject, *out = Py_None, *rowsObject = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOO|OO:transformBoxes", const_cast<char**>(kBoxKeywords),
                                     &matricesObject, &lowsObject, &highsObject, &out, &rowsObject)) {
        return nullptr;
    }
    MatrixTable matrices;
    kestrel_native::TableArgument lows, highs;
    // Passing true lets one (4, 4) matrix stand for every box. The reads stop at the first
    // failure, with its error already set.
    if (!readMatrices(matricesObject, "matrices", matrices, true) ||
        !kestrel_native::readBoxTables(lowsObject, highsObject, lows, highs) ||
        !kestrel_native::checkBoxTables(lows.table, highs.table)) {
        return nullptr;
    }
    const npy_intp count = lows.table.count;
    // A single matrix serves any number of boxes, so only a full table must match the box count.
    if (!matrices.single && matrices.count != count) {
        PyErr_Format(PyExc_ValueError, kBoxCountError, static_cast<long>(matrices.count), static_cast<long>(count),
                     matrices.count == kPairCount ? kPairHint : "");
        return nullptr;
    }
    kestrel_native::RowSelection rows;
    // Rows are checked against the box count and told whether out was given.
    if (!rows.read(rowsObject, count, out != Py_None)) {
        return nullptr;
    }
    OwnedRef worldLows, worldHighs;
    if (!boxTables(out, count, worldLows, worldHighs)) {
        return nullptr;
    }
    double* const results[2] = {matrixData(worldLows.get()), matrixData(worldHighs.get())};
    // Both output tables are checked against every input, since either one may alias an input.
    const bool shared = sharesAnInput(results[0], count, matrices, lows.table, highs.table) ||
                        sharesAnInput(results[1], count, matrices, lows.table, highs.table);
    Scratch scratch;
    if (shared && !scratch.make(count)) {
        return nullptr;
    }
    const std::size_t tableValues = static_cast<std::size_t>(count) * kBoxColumns;
    // A matrix stride of 0 makes every box read the same single matrix. A null row list means
    // every row is computed.
    const kernels::BoxJob job = {matrices.values,
                                 matrices.single ? 0 : static_cast<kernels::Index>(kMatrixValues),
                                 lows.table.rows,
                                 lows.table.width,
                                 highs.table.rows,
                                 highs.table.width,
                                 shared ? scratch.values.get() : results[0],
                                 shared ? scratch.values.get() + tableValues : results[1],
                                 rows.all() ? nullptr : rows.list()};
    const kernels::Kernel& kernel = productKernel();
    // The kernel covers selection positions 0 up to rows.count(). The GIL is released only when at
    // least kReleaseGilRows rows are selected.
    kestrel_native::runReleasingGil(rows.count() >= kReleaseGilRows, [&] { kernel.boxes(job, 0, rows.count()); });
    // The copy happens only after the kernel has finished, so no input it reads is overwritten
    // during the run.
    if (shared) {
        copyRows(job.worldLows, results[0], rows);
        copyRows(job.worldHighs, results[1], rows);
    }
    return kestrel_native::pairOf(std::move(worldLows), std::move(worldHighs));
}

}  // namespace affinekit
