// cullTree and visibleRows: planeCullBoxes's verdicts for a hierarchy of
// boxes, from its subtree boxes (affinekit.subtreeBoxes), by the walk of
// tree_walk.cpp.
#include "../common/parents.hpp"
#include "../common/result_blocks.hpp"
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/tree_walk.hpp"

#include <cstring>

namespace planesieve {

namespace {

namespace kernels = planesieve_kernels;

// Both Python entry points, cullTree and visibleRows, parse the same planes, hierarchy arrays and
// tolerance into TreeArguments and build one TreeJob from them. They run it inside walk, using the
// kernels' tree walk when kernels::walkable accepts the job and cullFlat otherwise. cullTree
// writes one verdict per node into a new or given array through fillVerdicts. visibleRows gathers
// the in-view row indices in scratch memory, then copies them into a new array sized to their
// number. Both allocate the walk frames before walking, and a refused parent ends either path with
// refuseParent and no result.
const char kCullTreeNanTolerance[] = "cullTree tolerance must be a number, not NaN";
const char kVisibleRowsNanTolerance[] = "visibleRows tolerance must be a number, not NaN";
// The list ends in nullptr, as PyArg_ParseTupleAndKeywords requires. Its names follow the order of
// the "O" units in the format string, so reordering one without the other mismatches arguments.
const char* const kCullTreeKeywords[] = {"planes",       "parents",   "lows", "highs", "subtreeLows",
                                         "subtreeHighs", "tolerance", "out",  nullptr};
const char* const kVisibleRowsKeywords[] = {"planes",       "parents",   "lows", "highs", "subtreeLows",
                                            "subtreeHighs", "tolerance", nullptr};

// The arguments both functions take.
struct TreeArguments {
    TableArgument planes;
    HierarchyArguments hierarchy;
    double tolerance = 0.0;

    // The tolerance is read first, so a NaN tolerance is reported before any array problem.
    // objects[0] is planes and objects + 1 holds the five hierarchy arrays in keyword order. The
    // width and hierarchy checks run only after every read has succeeded.
    bool read(PyObject* const objects[6], PyObject* toleranceObject, const char* nanMessage) {
        return readTolerance(toleranceObject, nanMessage, tolerance) && readPlanes(objects[0], planes) &&
               hierarchy.read(objects + 1) && checkPlaneWidth(planes.table) && hierarchy.check();
    }

    npy_intp count() const { return hierarchy.count(); }

    kernels::TreeJob job() const {
        kernels::TreeJob job;
        // Assigning through the HierarchyBoxes base fills only the hierarchy's fields of the job;
        // the plane and limit fields are set below.
        static_cast<kernels::HierarchyBoxes&>(job) = hierarchy.boxes();
        job.planes = planes.table.rows;
        job.planeCount = planes.table.count;
        // The limit is the negated tolerance. A tolerance of 0.25 gives a limit of -0.25, so a
        // corner whose plane value is -0.2 still counts as inside, matching the docstring.
        job.limit = -tolerance;
        return job;
    }

    // Whether memory of count verdicts shares memory with an input.
    bool sharedBy(const npy_intp* verdicts) const {
        // The verdict element size is passed so the hierarchy can compare byte ranges of count
        // verdicts against its own arrays.
        return overlapsTable(verdicts, count(), planes.table) ||
               hierarchy.sharedBy(verdicts, sizeof(npy_intp));
    }
};

// Every box tested on its own, for what the walk does not take (more planes
// than it keeps, or a NaN limit): the parents checked first.
npy_intp cullFlat(const kernels::TreeJob& tree, npy_intp* verdicts) {
    // firstRefusedParent returns tree.count when no parent is refused, and only then are all boxes
    // 0..count culled. Otherwise nothing is written, and the returned index lets the caller report
    // that parent.
    const npy_intp refused = kestrel_native::firstRefusedParent(tree.parents, tree.count);
    if (refused == tree.count) {
        const kernels::BoxJob job = {tree.planes, tree.planeCount, tree.lows, tree.lowWidth,
                                     tree.highs,  tree.highWidth,  tree.limit, verdicts};
        cullingKernel().cullBoxes(job, 0, tree.count);
    }
    return refused;
}

// Room for the walk's frames, one a level of the hierarchy at most.
bool allocateFrames(kestrel_native::Scratch<kernels::WalkFrame>& frames, npy_intp count) {
    // One more than count, so an empty hierarchy still asks for one frame; a chain of 5 nodes, 5
    // levels deep, gets 6 frames.
    return kestrel_native::allocateScratch(frames, static_cast<std::size_t>(count) + 1);
}

}  // namespace

const char kCullTreeDoc[] =
    KESTREL_SIGNATURE("cullTree(planes, parents, lows, highs, subtreeLows, subtreeHighs, tolerance=0.0, out=None)")
    "cullTree( planes[][4], parents[], lows[][3], highs[][3], subtreeLows[][3], subtreeHighs[][3], "
    "tolerance=0.0, out=None )\n"
    "Do frustum-culling for a hierarchy of boxes, subtree by subtree\n"
    "planes -- Frustum plane equations\n"
    "parents -- for each node, the index of its parent, an earlier row, or -1 for a root\n"
    "lows -- each box's lowest corner (x, y, z)\n"
    "highs -- each box's highest corner (x, y, z)\n"
    "subtreeLows, subtreeHighs -- the box around each node's subtree, as\n"
    "\taffinekit.subtreeBoxes(parents, lows, highs) gives them\n"
    "tolerance -- a point whose plane value is at least -tolerance is inside\n"
    "out -- an intp array of len(lows) to fill, instead of a new one\n"
    "\n"
    "returns an intp array, equal to planeCullBoxes(planes, lows, highs,\n"
    "tolerance): for each box, the index of the first plane that has all 8\n"
    "of its corners outside, or -1 if no plane does. A subtree whose box is\n"
    "outside a plane is settled whole, and a plane its box lies wholly inside\n"
    "is not tested below it.";

PyObject* cullTree(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject* objects[6];
    // toleranceObject stays nullptr when tolerance is omitted and is left to readTolerance; out
    // stays Py_None unless given.
    PyObject *toleranceObject = nullptr, *out = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOOOOO|OO:cullTree", const_cast<char**>(kCullTreeKeywords),
                                     &objects[0], &objects[1], &objects[2], &objects[3], &objects[4], &objects[5],
                                     &toleranceObject, &out)) {
        return nullptr;
    }
    TreeArguments arguments;
    if (!arguments.read(objects, toleranceObject, kCullTreeNanTolerance)) {
        return nullptr;
    }
    const npy_intp count = arguments.count();
    OwnedRef result = verdictArray(out, count);
    kestrel_native::Scratch<kernels::WalkFrame> frames;
    // Both the result array and the frames are obtained before walking, so the walk itself never
    // allocates.
    if (!result || !allocateFrames(frames, count)) {
        return nullptr;
    }
    const kernels::TreeJob job = arguments.job();
    // The overlap test runs on the result's own data, so fillVerdicts is told whether a caller's
    // out array aliases the planes or any hierarchy array.
    const bool filled = fillVerdicts(result.get(), count, arguments.sharedBy(verdictData(result.get())),
                                     [&](npy_intp* verdicts) {
                                         npy_intp end = 0;
                                         walk(count, [&] {
                                             end = kernels::walkable(job)
                                                       ? kernels::cullTreeWalk(job, cullingKernel(), frames.get(), verdicts)
                                                       : cullFlat(job, verdicts);
                                         });
                                         // The callback succeeds only when the walk reached every
                                         // node; otherwise it returns what refuseParent gives for
                                         // the first refused index.
                                         return end == count || kestrel_native::refuseParent(job.parents, end);
                                     });
    return filled ? result.release() : nullptr;
}

const char kVisibleRowsDoc[] =
    KESTREL_SIGNATURE("visibleRows(planes, parents, lows, highs, subtreeLows, subtreeHighs, tolerance=0.0)")
    "visibleRows( planes[][4], parents[], lows[][3], highs[][3], subtreeLows[][3], subtreeHighs[][3], "
    "tolerance=0.0 )\n"
    "The rows of a hierarchy of boxes that no frustum plane culls\n"
    "planes -- Frustum plane equations\n"
    "parents -- for each node, the index of its parent, an earlier row, or -1 for a root\n"
    "lows -- each box's lowest corner (x, y, z)\n"
    "highs -- each box's highest corner (x, y, z)\n"
    "subtreeLows, subtreeHighs -- the box around each node's subtree, as\n"
    "\taffinekit.subtreeBoxes(parents, lows, highs) gives them\n"
    "tolerance -- a point whose plane value is at least -tolerance is inside\n"
    "\n"
    "returns a new intp array, increasing: the rows whose planeCullBoxes\n"
    "verdict is -1, numpy.flatnonzero(planeCullBoxes(planes, lows, highs,\n"
    "tolerance) < 0). Culled subtrees are not visited, and nothing is tested\n"
    "inside a subtree wholly in view.";

PyObject* visibleRows(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject* objects[6];
    PyObject* toleranceObject = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOOOOO|O:visibleRows",
                                     const_cast<char**>(kVisibleRowsKeywords), &objects[0], &objects[1],
                                     &objects[2], &objects[3], &objects[4], &objects[5], &toleranceObject)) {
        return nullptr;
    }
    TreeArguments arguments;
    if (!arguments.read(objects, toleranceObject, kVisibleRowsNanTolerance)) {
        return nullptr;
    }
    const npy_intp count = arguments.count();
    kestrel_native::Scratch<kernels::WalkFrame> frames;
    kestrel_native::Scratch<npy_intp> rows;
    // count entries are enough both for every node being visible and for the fallback's full set
    // of verdicts.
    if (!allocateFrames(frames, count) || !kestrel_native::allocateScratch(rows, static_cast<std::size_t>(count))) {
        return nullptr;
    }
    const kernels::TreeJob job = arguments.job();
    npy_intp end = 0, visible = 0;
    walk(count, [&] {
        if (kernels::walkable(job)) {
            // visibleRowsWalk writes the kept rows into rows and sets visible through its
            // reference argument.
            end = kernels::visibleRowsWalk(job, cullingKernel(), frames.get(), rows.get(), visible);
            return;
        }
        // The verdicts first, in the rows' own storage, then the rows kept.
        end = cullFlat(job, rows.get());
        npy_intp* const kept = rows.get();
        // The verdicts are compacted in place. kept[n] is read before kept[visible] is written,
        // and visible never exceeds n. For example, verdicts kNotCulled, 2, kNotCulled give rows 0
        // and 2 with visible 2. The end == count condition skips this when a parent was refused.
        for (npy_intp n = 0; end == count && n < count; ++n) {
            const bool inView = kept[n] == kernels::kNotCulled;
            kept[visible] = n;
            visible += inView;
        }
    });
    // A refused parent from either path discards the rows and returns no array.
    if (end != count) {
        kestrel_native::refuseParent(job.parents, end);
        return nullptr;
    }
    const npy_intp dims[1] = {visible};
    OwnedRef result = kestrel_native::newResultArray(1, dims, NPY_INTP, sizeof(npy_intp));
    if (!result) {
        return nullptr;
    }
    // Only the first visible entries are copied, so a fully culled hierarchy copies nothing into
    // its empty result.
    std::memcpy(verdictData(result.get()), rows.get(), static_cast<std::size_t>(visible) * sizeof(npy_intp));
    return result.release();
}

}  // namespace planesieve
