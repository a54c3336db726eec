// subtreeBoxes: for each node of a hierarchy, the box around its own box and
// every box below it, so that a culling or picking walk can settle a whole
// subtree by one box.
#include "../common/kernels/scratch.hpp"
#include "../common/tables.hpp"
#include "arguments.hpp"
#include "functions.hpp"
#include "results.hpp"

#include <cstring>

namespace affinekit {

namespace {

const char* const kSubtreeBoxKeywords[] = {"parents", "lows", "highs", "out", "rows", nullptr};

// numpy.minimum and numpy.maximum of two values: a NaN on either side is
// the result (a NaN a by the comparison, a NaN b by the second choice).
// Both choices are selections the compiler makes without a branch (the
// values come in no order a predictor learns).
inline double lesser(double a, double b) {
    const double least = b < a ? b : a;
    return b != b ? b : least;
}

inline double greater(double a, double b) {
    const double most = b > a ? b : a;
    return b != b ? b : most;
}

struct SubtreeBoxJob {
    const npy_intp* parents;
    npy_intp count;
    const double* lows;
    npy_intp lowWidth;
    const double* highs;
    npy_intp highWidth;
    double* subtreeLows;
    double* subtreeHighs;
};

// Row n of the subtree boxes set to node n's own box, its corners ordered.
inline void ownBox(const SubtreeBoxJob& job, npy_intp n) {
    const double* const low = job.lows + n * job.lowWidth;
    const double* const high = job.highs + n * job.highWidth;
    double* const subtreeLow = job.subtreeLows + n * kBoxColumns;
    double* const subtreeHigh = job.subtreeHighs + n * kBoxColumns;
    for (npy_intp axis = 0; axis < kBoxColumns; ++axis) {
        subtreeLow[axis] = lesser(low[axis], high[axis]);
        subtreeHigh[axis] = greater(low[axis], high[axis]);
    }
}

// Row child's subtree box taken into row parent's.
inline void foldInto(const SubtreeBoxJob& job, npy_intp child, npy_intp parent) {
    const double* const childLow = job.subtreeLows + child * kBoxColumns;
    const double* const childHigh = job.subtreeHighs + child * kBoxColumns;
    double* const low = job.subtreeLows + parent * kBoxColumns;
    double* const high = job.subtreeHighs + parent * kBoxColumns;
    for (npy_intp axis = 0; axis < kBoxColumns; ++axis) {
        low[axis] = lesser(low[axis], childLow[axis]);
        high[axis] = greater(high[axis], childHigh[axis]);
    }
}

// Every row, for any order with parents before children: each node's own
// box, then, from the last row back, each subtree box taken into its
// parent's, an earlier row, so that a row is complete before it is taken.
// Each row's parent is met at random through the tables.
void subtreeBoxesAnyOrder(const SubtreeBoxJob& job) {
    for (npy_intp n = 0; n < job.count; ++n) {
        ownBox(job, n);
    }
    for (npy_intp n = job.count - 1; n > 0; --n) {
        const npy_intp parent = job.parents[n];
        if (parent >= 0) {
            foldInto(job, n, parent);
        }
    }
}

// Every row, in one pass from the last row back that reads and writes the
// tables in order, for a hierarchy laid out depth-first. The rows done
// whose parent has not come yet wait on a stack (pending); in depth-first
// order a node's children are then the rows on top of it, and are taken
// into its box as it comes. Returns false when a row was left waiting (its
// parent came while it was under another row: not depth-first order), and
// the caller starts again in any order.
bool subtreeBoxesDepthFirst(const SubtreeBoxJob& job, npy_intp* pending) {
    npy_intp waiting = 0;
    for (npy_intp n = job.count - 1; n >= 0; --n) {
        ownBox(job, n);
        while (waiting > 0 && job.parents[pending[waiting - 1]] == n) {
            foldInto(job, pending[--waiting], n);
        }
        pending[waiting++] = n;
    }
    for (npy_intp k = 0; k < waiting; ++k) {
        if (job.parents[pending[k]] >= 0) {
            return false;
        }
    }
    return true;
}

void allSubtreeBoxes(const SubtreeBoxJob& job, npy_intp* pending) {
    if (!subtreeBoxesDepthFirst(job, pending)) {
        subtreeBoxesAnyOrder(job);
    }
}

// What the pass over listed rows knows of a row (marks[n + 1] for row n,
// marks[0] for a root's parent, always kept).
enum RowMark : unsigned char {
    kKept = 0,       // neither listed nor an ancestor of a listed row
    kRecomputed = 1, // to recompute; no child's box taken into it yet
    kStarted = 2,    // to recompute; a child's box taken into it
};

// Row n's subtree box widened by its own box.
inline void foldOwnBox(const SubtreeBoxJob& job, npy_intp n) {
    const double* const low = job.lows + n * job.lowWidth;
    const double* const high = job.highs + n * job.highWidth;
    double* const subtreeLow = job.subtreeLows + n * kBoxColumns;
    double* const subtreeHigh = job.subtreeHighs + n * kBoxColumns;
    for (npy_intp axis = 0; axis < kBoxColumns; ++axis) {
        subtreeLow[axis] = lesser(subtreeLow[axis], lesser(low[axis], high[axis]));
        subtreeHigh[axis] = greater(subtreeHigh[axis], greater(low[axis], high[axis]));
    }
}

inline void copyBox(const SubtreeBoxJob& job, npy_intp from, npy_intp to) {
    for (npy_intp axis = 0; axis < kBoxColumns; ++axis) {
        job.subtreeLows[to * kBoxColumns + axis] = job.subtreeLows[from * kBoxColumns + axis];
        job.subtreeHighs[to * kBoxColumns + axis] = job.subtreeHighs[from * kBoxColumns + axis];
    }
}

// What the pass over listed rows does at a row, worked out from the marks
// alone (the boxes are not read) and then done in a second pass: the rows
// it reaches lie apart through tables larger than the caches, and with
// every row to come known, the lines of rows further on are asked for
// while a row is done, so that their loads overlap.
constexpr npy_intp kOwnBox = 1;        // row's box is its own box
constexpr npy_intp kFoldOwnBox = 2;    // row's box widened by its own box
constexpr npy_intp kCopyToParent = 4;  // the parent's box is row's
constexpr npy_intp kFoldToParent = 8;  // the parent's box widened by row's
constexpr int kStepBits = 4;
constexpr std::ptrdiff_t kStepsAhead = 16;

// The steps of the rows from the last back to first, each row once with
// what is done at it; returns how many, or -1 when a parent is refused
// (checked here, before anything is written).
npy_intp listSteps(const SubtreeBoxJob& job, npy_intp first, unsigned char* marks, npy_intp* steps) {
    npy_intp count = 0;
    for (npy_intp n = job.count - 1; n >= first; --n) {
        const unsigned char mark = marks[n + 1];
        npy_intp step = mark == kRecomputed ? kOwnBox : mark == kStarted ? kFoldOwnBox : 0;
        const npy_intp parent = job.parents[n];
        if (!kestrel_native::isParentOf(parent, n)) {
            return -1;
        }
        unsigned char& parentMark = marks[parent + 1];
        if (parentMark == kRecomputed) {
            step |= kCopyToParent;
            parentMark = kStarted;
        } else if (parentMark == kStarted) {
            step |= kFoldToParent;
        }
        steps[count] = n << kStepBits | step;
        count += step != 0;
    }
    return count;
}

void prefetchStep(const SubtreeBoxJob& job, npy_intp step) {
    const npy_intp n = step >> kStepBits;
    __builtin_prefetch(job.subtreeLows + n * kBoxColumns, 1);
    __builtin_prefetch(job.subtreeHighs + n * kBoxColumns, 1);
    if ((step & (kOwnBox | kFoldOwnBox)) != 0) {
        __builtin_prefetch(job.lows + n * job.lowWidth);
        __builtin_prefetch(job.highs + n * job.highWidth);
    }
    if ((step & (kCopyToParent | kFoldToParent)) != 0) {
        const npy_intp parent = job.parents[n];
        __builtin_prefetch(job.subtreeLows + parent * kBoxColumns, 1);
        __builtin_prefetch(job.subtreeHighs + parent * kBoxColumns, 1);
    }
}

void doSteps(const SubtreeBoxJob& job, const npy_intp* steps, npy_intp count) {
    for (npy_intp k = 0; k < count; ++k) {
        if (k + kStepsAhead < count) {
            prefetchStep(job, steps[k + kStepsAhead]);
        }
        const npy_intp step = steps[k];
        const npy_intp n = step >> kStepBits;
        if ((step & kOwnBox) != 0) {
            ownBox(job, n);
        } else if ((step & kFoldOwnBox) != 0) {
            foldOwnBox(job, n);
        }
        if ((step & kCopyToParent) != 0) {
            copyBox(job, n, job.parents[n]);
        } else if ((step & kFoldToParent) != 0) {
            foldInto(job, n, job.parents[n]);
        }
    }
}

// The listed rows and their ancestors (marked; a row's ancestors are met
// once, the walk up stopping at the first row marked already), each
// recomputed from its own box and its children's subtree boxes: every other
// row is kept, and is taken into its parent's as it stands. One pass from
// the last row back to the first marked one finds the children of marked
// rows; each marked row's box is written as its turn comes, so that a row
// and its children (near it in depth-first order) are written together.
//
// parents is checked as it is read, before anything is written: on the way
// up, in the pass, and the rows before the first marked one apart (check).
// Returns false when a parent is refused, nothing written.
bool listedSubtreeBoxes(const SubtreeBoxJob& job, const kestrel_native::RowSelection& rows, unsigned char* marks,
                        npy_intp* steps, kestrel_native::ParentsCheck check) {
    std::memset(marks, kKept, static_cast<std::size_t>(job.count) + 1);
    npy_intp first = job.count;
    for (npy_intp k = 0; k < rows.count(); ++k) {
        for (npy_intp n = rows.at(k); n >= 0 && marks[n + 1] == kKept; n = job.parents[n]) {
            if (!kestrel_native::isParentOf(job.parents[n], n)) {
                return false;
            }
            marks[n + 1] = kRecomputed;
            first = n < first ? n : first;
        }
    }
    const npy_intp count = check(job.parents, first) ? listSteps(job, first, marks, steps) : -1;
    if (count < 0) {
        return false;
    }
    doSteps(job, steps, count);
    return true;
}

// Whether an output table shares memory with an input (lows, highs or parents).
bool sharesAnInput(const double* output, npy_intp count, const kestrel_native::Table& lows,
                   const kestrel_native::Table& highs, const kestrel_native::IndexArray& parents) {
    const std::size_t bytes = static_cast<std::size_t>(count * kBoxColumns) * sizeof(double);
    return kestrel_native::sharesMemoryWith(output, bytes, lows) ||
           kestrel_native::sharesMemoryWith(output, bytes, highs) ||
           kestrel_native::overlaps(output, bytes, parents.values,
                                    static_cast<std::size_t>(parents.count) * sizeof(npy_intp));
}

}  // namespace

const char kSubtreeBoxesDoc[] =
    KESTREL_SIGNATURE("subtreeBoxes(parents, lows, highs, out=None, rows=None)")
    "subtreeBoxes( parents[], lows[][3], highs[][3], out=None, rows=None )\n"
    "The box around each node's subtree: its own box and every box below it\n"
    "parents -- for each node, the index of its parent, an earlier row, or -1 for a root\n"
    "lows -- each node's lowest corner (x, y, z)\n"
    "highs -- each node's highest corner (x, y, z)\n"
    "out -- a pair of (N, 3) float64 arrays to fill, instead of new ones\n"
    "rows -- the rows whose own boxes changed (indices or a mask): they and\n"
    "\ttheir ancestors are computed again, every other row of out is kept\n"
    "\n"
    "returns (subtreeLows, subtreeHighs): row n is the elementwise minimum of\n"
    "numpy.minimum(lows, highs), and maximum of numpy.maximum(lows, highs),\n"
    "over node n and all its descendants, a NaN carried as numpy carries it.";

PyObject* subtreeBoxes(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject *parentsObject, *lowsObject, *highsObject, *out = Py_None, *rowsObject = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOO|OO:subtreeBoxes", const_cast<char**>(kSubtreeBoxKeywords),
                                     &parentsObject, &lowsObject, &highsObject, &out, &rowsObject)) {
        return nullptr;
    }
    // parents is checked whole before a whole call, and as it is read with
    // rows= (only the rows from the first recomputed one on are read).
    kestrel_native::IndexArray parents;
    kestrel_native::TableArgument lows, highs;
    if (!kestrel_native::readParents(parentsObject, parents, nullptr) ||
        !kestrel_native::readBoxTables(lowsObject, highsObject, lows, highs) ||
        !kestrel_native::checkBoxTables(lows.table, highs.table)) {
        return nullptr;
    }
    const npy_intp count = parents.count;
    kestrel_native::RowSelection rows;
    const kestrel_native::ParentsCheck check = productKernel().parentsValid;
    if (!kestrel_native::checkBoxCount(lows.table.count, "lows", count) ||
        !rows.read(rowsObject, count, out != Py_None)) {
        return nullptr;
    }
    if (rows.all() && !check(parents.values, count)) {
        kestrel_native::refuseFirstParent(parents.values, count);
        return nullptr;
    }
    OwnedRef subtreeLows, subtreeHighs;
    if (!subtreeBoxTables(out, count, subtreeLows, subtreeHighs)) {
        return nullptr;
    }
    double* const results[2] = {matrixData(subtreeLows.get()), matrixData(subtreeHighs.get())};
    // An output that shares memory with an input is computed aside, from a
    // copy of what out holds (the rows kept), and copied back.
    const bool shared = sharesAnInput(results[0], count, lows.table, highs.table, parents) ||
                        sharesAnInput(results[1], count, lows.table, highs.table, parents);
    const std::size_t tableValues = static_cast<std::size_t>(count) * kBoxColumns;
    kestrel_native::Scratch<double> aside;
    kestrel_native::Scratch<unsigned char> marks;
    kestrel_native::Scratch<npy_intp> pending;
    if ((shared && !kestrel_native::allocateScratch(aside, 2 * tableValues)) ||
        (!rows.all() && !kestrel_native::allocateScratch(marks, static_cast<std::size_t>(count) + 1)) ||
        !kestrel_native::allocateScratch(pending, static_cast<std::size_t>(count))) {
        return nullptr;
    }
    if (shared) {
        std::memcpy(aside.get(), results[0], tableValues * sizeof(double));
        std::memcpy(aside.get() + tableValues, results[1], tableValues * sizeof(double));
    }
    const SubtreeBoxJob job = {parents.values,   count,
                               lows.table.rows,  lows.table.width,
                               highs.table.rows, highs.table.width,
                               shared ? aside.get() : results[0],
                               shared ? aside.get() + tableValues : results[1]};
    bool checked = true;
    kestrel_native::runReleasingGil(count >= kReleaseGilRows, [&] {
        if (rows.all()) {
            allSubtreeBoxes(job, pending.get());
        } else {
            checked = listedSubtreeBoxes(job, rows, marks.get(), pending.get(), check);
        }
    });
    if (!checked) {
        kestrel_native::refuseFirstParent(parents.values, count);
        return nullptr;
    }
    if (shared) {
        std::memcpy(results[0], job.subtreeLows, tableValues * sizeof(double));
        std::memcpy(results[1], job.subtreeHighs, tableValues * sizeof(double));
    }
    return kestrel_native::pairOf(std::move(subtreeLows), std::move(subtreeHighs));
}

}  // namespace affinekit
