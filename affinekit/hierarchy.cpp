// worldMatrices: the world matrices of a hierarchy of nodes, each node's
// matrix chained with its parent's, in one call.
#include "../common/parents.hpp"
#include "../common/result_blocks.hpp"
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/matrices.hpp"
#include "results.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>


namespace affinekit {

namespace {

namespace kernels = affinekit_kernels;

const char kCountError[] = "%s has %ld matrices and parents %ld: they must have the same length";

bool checkCount(const MatrixTable& table, const char* name, npy_intp count) {
    if (table.count != count) {
        PyErr_Format(PyExc_ValueError, kCountError, name, static_cast<long>(table.count), static_cast<long>(count));
        return false;
    }
    return true;
}

static_assert(std::is_same<npy_intp, kernels::Index>::value, "the kernels read parents in place");

// parents that share memory with an output are copied first, as the
// matrices are, so that no parent changes while the rows are computed.
bool copyParentsSharedWith(kestrel_native::IndexArray& parents, double* outputs[2],
                           kestrel_native::Scratch<npy_intp>& copy) {
    const std::size_t bytes = static_cast<std::size_t>(parents.count) * sizeof(npy_intp);
    for (int o = 0; o < 2; ++o) {
        if (outputs[o] != nullptr &&
            kestrel_native::overlaps(outputs[o], matrixBytes(parents.count), parents.values, bytes)) {
            return kestrel_native::copyToScratch(copy, parents.values, static_cast<std::size_t>(parents.count));
        }
    }
    return true;
}

// An output may be its own input exactly (the kernels read row n of an input
// before they write row n of its output); an input that shares memory with
// an output in any other way is copied first.
bool copyInputsSharedWith(MatrixTable* inputs[2], double* outputs[2], npy_intp count) {
    const std::size_t bytes = matrixBytes(count);
    for (int i = 0; i < 2; ++i) {
        MatrixTable* const input = inputs[i];
        if (input == nullptr) {
            continue;
        }
        for (int o = 0; o < 2; ++o) {
            const bool sameAsOwnOutput = o == i && outputs[o] == input->values;
            if (outputs[o] != nullptr && !sameAsOwnOutput &&
                kestrel_native::overlaps(outputs[o], bytes, input->values, bytes)) {
                if (!copyMatrices(*input)) {
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

const char* const kWorldKeywords[] = {"parents", "forwards", "inverses", "out", "rows", nullptr};

const char kSubtreeRowsNone[] = "rows must be an integer index array or a boolean mask of %ld values, not None";
const char* const kSubtreeKeywords[] = {"parents", "rows", nullptr};

// The mark of row n is marks[n + 1], and marks[0] stands for a root's
// parent (-1), never marked, so that a row takes its parent's mark without a
// branch. Set for the given rows and every descendant of them: a node's
// parent is an earlier row, so one pass in row order carries each mark
// down, from the first given row on (no earlier row can be marked). The
// pass checks each parent it reads (a refused one read as -1 meanwhile);
// returns how many rows are marked, or -1 when a parent was refused.
npy_intp markSubtrees(const kernels::Index* parents, npy_intp count, const kestrel_native::RowSelection& rows,
                      unsigned char* marks) {
    std::memset(marks, 0, static_cast<std::size_t>(count) + 1);
    if (rows.count() == 0) {
        return 0;
    }
    for (npy_intp k = 0; k < rows.count(); ++k) {
        marks[rows.at(k) + 1] = 1;
    }
    npy_intp marked = 0;
    bool refused = false;
    for (npy_intp n = rows.at(0); n < count; ++n) {
        const bool valid = kestrel_native::isParentOf(parents[n], n);
        refused |= !valid;
        const unsigned char mark = marks[n + 1] | marks[valid ? parents[n] + 1 : 0];
        marks[n + 1] = mark;
        marked += mark;
    }
    return refused ? -1 : marked;
}

// The marked rows, in order, from the first given row on (a second pass:
// listed while marking, the rows would need storage for every row).
void listMarked(const unsigned char* marks, npy_intp first, npy_intp count, npy_intp marked, npy_intp* listed) {
    npy_intp k = 0;
    for (npy_intp n = first; n < count && k < marked; ++n) {
        listed[k] = n;
        k += marks[n + 1];
    }
}

}  // namespace

const char kWorldMatricesDoc[] =
    KESTREL_SIGNATURE("worldMatrices(parents, forwards, inverses=None, out=None, rows=None)")
    "worldMatrices( parents[], forwards[][4][4], inverses=None, out=None, rows=None )\n"
    "World matrices of a hierarchy of nodes and their inverses\n"
    "parents -- for each node, the index of its parent, an earlier row, or -1 for a root\n"
    "forwards -- each node's own matrix (N, 4, 4), as transformMatrices gives them\n"
    "inverses -- each node's own inverse (N, 4, 4), or None\n"
    "out -- a pair of (N, 4, 4) float64 arrays to fill (the inputs themselves may\n"
    "\tbe given), the second None when inverses is None\n"
    "rows -- the rows of out to compute (indices or a mask), the others kept;\n"
    "\tin increasing order, each from its parent's row as out holds it then\n"
    "\n"
    "returns (world, worldInverse): world[n] = forwards[n] . world[parents[n]]\n"
    "and worldInverse[n] = worldInverse[parents[n]] . inverses[n] in row vectors,\n"
    "a root's as given; worldInverse is None when inverses is None.";

PyObject* worldMatrices(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject *parentsObject, *forwardsObject, *inversesObject = Py_None, *out = Py_None, *rowsObject = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OO|OOO:worldMatrices", const_cast<char**>(kWorldKeywords),
                                     &parentsObject, &forwardsObject, &inversesObject, &out, &rowsObject)) {
        return nullptr;
    }
    kestrel_native::IndexArray parents;
    MatrixTable forwards, inverses;
    const bool hasInverses = inversesObject != Py_None;
    if (!readParents(parentsObject, parents) || !readMatrices(forwardsObject, "forwards", forwards) ||
        (hasInverses && !readMatrices(inversesObject, "inverses", inverses))) {
        return nullptr;
    }
    const npy_intp count = parents.count;
    kestrel_native::RowSelection rows;
    if (!checkCount(forwards, "forwards", count) || (hasInverses && !checkCount(inverses, "inverses", count)) ||
        !rows.read(rowsObject, count, out != Py_None)) {
        return nullptr;
    }
    OwnedRef world, worldInverse;
    if (!matrixTables(out, count, world, worldInverse, !hasInverses)) {
        return nullptr;
    }
    double* outputs[2] = {matrixData(world.get()), hasInverses ? matrixData(worldInverse.get()) : nullptr};
    MatrixTable* inputs[2] = {&forwards, hasInverses ? &inverses : nullptr};
    kestrel_native::Scratch<npy_intp> parentsCopy;
    if (!copyInputsSharedWith(inputs, outputs, count) || !copyParentsSharedWith(parents, outputs, parentsCopy)) {
        return nullptr;
    }
    const kernels::WorldJob job = {parents.values,
                                   count,
                                   forwards.values,
                                   hasInverses ? inverses.values : nullptr,
                                   outputs[0],
                                   outputs[1],
                                   rows.all() ? nullptr : rows.list(),
                                   rows.count()};
    const kernels::Kernel& kernel = productKernel();
    kestrel_native::runReleasingGil(rows.count() >= kReleaseGilRows, [&] { kernel.world(job); });
    return kestrel_native::pairOf(std::move(world), std::move(worldInverse));
}

}  // namespace affinekit

namespace affinekit {

const char kSubtreeRowsDoc[] =
    KESTREL_SIGNATURE("subtreeRows(parents, rows)")
    "subtreeRows( parents[], rows[] )\n"
    "The rows of a hierarchy that given rows and their descendants make up\n"
    "parents -- for each node, the index of its parent, an earlier row, or -1 for a root\n"
    "rows -- the rows whose subtrees are wanted: indices, or a boolean mask of N values\n"
    "\n"
    "returns a new intp array, sorted: every given row and every descendant of\n"
    "one, each once; the rows=, in increasing order, that worldMatrices and the\n"
    "functions after it need when the given rows' own matrices changed.";

PyObject* subtreeRows(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject *parentsObject, *rowsObject;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OO:subtreeRows", const_cast<char**>(kSubtreeKeywords),
                                     &parentsObject, &rowsObject)) {
        return nullptr;
    }
    // parents is checked with the pass that reads it: the rows before the
    // first given one apart, the others as the pass reads them.
    kestrel_native::IndexArray parents;
    if (!kestrel_native::readParents(parentsObject, parents, nullptr)) {
        return nullptr;
    }
    const npy_intp count = parents.count;
    if (rowsObject == Py_None) {
        PyErr_Format(PyExc_TypeError, kSubtreeRowsNone, static_cast<long>(count));
        return nullptr;
    }
    kestrel_native::RowSelection rows;
    kestrel_native::Scratch<unsigned char> marks;
    if (!rows.read(rowsObject, count, true) ||
        !kestrel_native::allocateScratch(marks, static_cast<std::size_t>(count) + 1)) {
        return nullptr;
    }
    const npy_intp first = rows.count() == 0 ? count : rows.at(0);
    if (!productKernel().parentsValid(parents.values, first)) {
        kestrel_native::refuseFirstParent(parents.values, first);
        return nullptr;
    }
    npy_intp marked = 0;
    kestrel_native::runReleasingGil(count >= kReleaseGilRows,
                                    [&] { marked = markSubtrees(parents.values, count, rows, marks.get()); });
    if (marked < 0) {
        kestrel_native::refuseFirstParent(parents.values, count);
        return nullptr;
    }
    const npy_intp dims[1] = {marked};
    OwnedRef result = kestrel_native::newResultArray(1, dims, NPY_INTP, sizeof(npy_intp));
    if (!result) {
        return nullptr;
    }
    if (marked != 0) {
        listMarked(marks.get(), rows.at(0), count, marked,
                   static_cast<npy_intp*>(PyArray_DATA(kestrel_native::asArray(result.get()))));
    }
    return result.release();
}

}  // namespace affinekit
