// depthFirstOrder: the order that lays a hierarchy's tables out depth-first,
// every subtree a run of consecutive rows, so that the functions walking a
// hierarchy (subtreeBoxes, planesieve's cullTree and visibleRows) read each
// table front to back and skip a subtree by skipping its rows.
#include "../common/result_blocks.hpp"
#include "../common/kernels/scratch.hpp"
#include "arguments.hpp"
#include "functions.hpp"
#include "results.hpp"

#include <cstring>

namespace affinekit {

namespace {

const char* const kOrderKeywords[] = {"parents", nullptr};

// Each node's children, in increasing row order, as one table: the children
// of row p are children[start[p + 1]] to children[start[p + 2] - 1], and
// the roots (parent -1) come first, from start[0].
struct ChildTable {
    kestrel_native::Scratch<npy_intp> start;
    kestrel_native::Scratch<npy_intp> children;

    bool make(const npy_intp* parents, npy_intp count) {
        const std::size_t buckets = static_cast<std::size_t>(count) + 2;
        if (!kestrel_native::allocateScratch(start, buckets) ||
            !kestrel_native::allocateScratch(children, static_cast<std::size_t>(count))) {
            return false;
        }
        npy_intp* const first = start.get();
        std::memset(first, 0, buckets * sizeof(npy_intp));
        for (npy_intp n = 0; n < count; ++n) {
            ++first[parents[n] + 2];
        }
        for (std::size_t b = 1; b < buckets; ++b) {
            first[b] += first[b - 1];
        }
        // Filled in row order, bucket by bucket: each bucket's start moves
        // on to the next's as it fills.
        for (npy_intp n = 0; n < count; ++n) {
            children.get()[first[parents[n] + 1]++] = n;
        }
        for (std::size_t b = buckets - 1; b > 0; --b) {
            first[b] = first[b - 1];
        }
        first[0] = 0;
        return true;
    }
};

// Pre-order from the child table: a stack of rows still to visit, each
// node's children pushed last first so that the first comes out next.
// ordered[k] is the k-th row visited and position[row] where it went.
void visitDepthFirst(const npy_intp* parents, const ChildTable& table, npy_intp* stack,
                     npy_intp* ordered, npy_intp* orderedParents, npy_intp* position) {
    const npy_intp* const start = table.start.get();
    const npy_intp* const children = table.children.get();
    npy_intp depth = 0;
    for (npy_intp k = start[1]; k > start[0]; --k) {
        stack[depth++] = children[k - 1];
    }
    for (npy_intp next = 0; depth > 0; ++next) {
        const npy_intp row = stack[--depth];
        ordered[next] = row;
        position[row] = next;
        orderedParents[next] = parents[row] < 0 ? -1 : position[parents[row]];
        for (npy_intp k = start[row + 2]; k > start[row + 1]; --k) {
            stack[depth++] = children[k - 1];
        }
    }
}

npy_intp* indexData(PyObject* array) {
    return static_cast<npy_intp*>(PyArray_DATA(kestrel_native::asArray(array)));
}

}  // namespace

const char kDepthFirstOrderDoc[] =
    KESTREL_SIGNATURE("depthFirstOrder(parents)")
    "depthFirstOrder( parents[] )\n"
    "The depth-first order of a hierarchy, to lay its tables out in\n"
    "parents -- for each node, the index of its parent, an earlier row, or -1 for a root\n"
    "\n"
    "returns (order, orderedParents), two new intp arrays: order lists the\n"
    "rows depth-first, each root in increasing row order followed by its\n"
    "subtree, each node followed by its children's subtrees in increasing row\n"
    "order; orderedParents[k] is the position in order of parents[order[k]],\n"
    "or -1 for a root. Tables indexed by order, with orderedParents, hold\n"
    "the same hierarchy with every subtree a run of consecutive rows.";

PyObject* depthFirstOrder(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject* parentsObject;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "O:depthFirstOrder", const_cast<char**>(kOrderKeywords),
                                     &parentsObject)) {
        return nullptr;
    }
    kestrel_native::IndexArray parents;
    if (!readParents(parentsObject, parents)) {
        return nullptr;
    }
    const npy_intp count = parents.count;
    const npy_intp dims[1] = {count};
    ChildTable table;
    kestrel_native::Scratch<npy_intp> stack, position;
    OwnedRef order = kestrel_native::newResultArray(1, dims, NPY_INTP, sizeof(npy_intp));
    if (!order) {
        return nullptr;
    }
    OwnedRef orderedParents = kestrel_native::newResultArray(1, dims, NPY_INTP, sizeof(npy_intp));
    if (!orderedParents || !table.make(parents.values, count) ||
        !kestrel_native::allocateScratch(stack, static_cast<std::size_t>(count)) ||
        !kestrel_native::allocateScratch(position, static_cast<std::size_t>(count))) {
        return nullptr;
    }
    kestrel_native::runReleasingGil(count >= kReleaseGilRows, [&] {
        visitDepthFirst(parents.values, table, stack.get(), indexData(order.get()),
                        indexData(orderedParents.get()), position.get());
    });
    return kestrel_native::pairOf(std::move(order), std::move(orderedParents));
}

}  // namespace affinekit
