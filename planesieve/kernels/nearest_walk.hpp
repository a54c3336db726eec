// nearestBox's walk: the lowest row with the smallest entry of a ray into a
// hierarchy of boxes (rayEntry), found from subtree boxes (each node's box
// and every box below it), so that a subtree whose box the ray misses, or
// enters no nearer than the nearest box found so far, is skipped whole.
//
// Why it is exact in doubles. Let box B lie inside subtree box S: on each
// axis, B's lo and hi between S's (subtreeBoxes takes the smaller and larger
// of each box's corners, as rayEntry does). Rounded subtraction and
// multiplication are monotone, so on an axis that is not parallel, B's near
// limit is at least S's and its far limit at most S's (for a negative
// reciprocal, hi gives the near limit, and the larger hi the smaller t); on
// a parallel axis, an origin outside S's slab is outside B's. Hence B's
// near is at least S's and its far at most S's: when the ray misses S
// (near > far, or a parallel miss), it misses B; otherwise it enters B no
// nearer than S, or misses it. The rows skipped come after the nearest so
// far, so one that ties it is not the lowest. A NaN coordinate anywhere in
// a subtree makes its box NaN (numpy's minimum carries it), and rayEntry
// would call it missed: such a subtree is walked, not skipped.
#ifndef KESTREL_PLANESIEVE_NEAREST_WALK_HPP
#define KESTREL_PLANESIEVE_NEAREST_WALK_HPP

#include "kernels.hpp"

namespace planesieve_kernels {

// A ray and a hierarchy of boxes.
struct NearestJob : HierarchyBoxes {
    RayTerms ray;
};

// The nearest box: its row and entry, or -1 and +inf when the ray misses
// every box.
struct NearestBox {
    Index row;
    double entry;
};

// Walks the rows in order, skipping subtrees with the kernel's subtreeEnd;
// returns the first row whose parent is not -1 or an earlier row (nearest
// then unset), or count.
Index nearestBoxWalk(const NearestJob& job, const Kernel& kernel, NearestBox& nearest);

}  // namespace planesieve_kernels

#endif
