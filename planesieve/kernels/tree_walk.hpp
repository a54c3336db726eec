// The hierarchical culling walk: the verdicts of planeCullBoxes for a
// hierarchy of boxes, found from subtree boxes (each node's box and every
// box below it) so that a subtree outside a plane is settled whole and a
// plane that a subtree's box lies wholly inside is not tested below it.
//
// Why it is exact in doubles. A corner's value ((a*x + b*y) + c*z) + d is
// a chain of rounded products and sums, each monotone in its operands
// wherever it is not NaN. A box inside a subtree box has each coordinate
// between the subtree box's low and high, so each of its products lies
// between the subtree box's smaller and larger product on that axis, and
// each of its corner values between the subtree box's smallest and largest
// (or is NaN):
// - when the subtree box's largest value (the larger product term by term,
//   as the reference takes it) is a number below the limit, every corner
//   of every box below is outside, or NaN, which is outside too;
// - when its smallest value (the smaller product term by term) is a number
//   at least the limit, with every product a number, a finite plane and a
//   limit above -inf, every corner of every box below is inside: no
//   product below can be NaN (a NaN needs a NaN coordinate, or a zero
//   factor at an infinite coordinate, and the subtree box then has it), and
//   no sum can meet +inf and -inf where the subtree box's did not.
// A NaN coordinate anywhere in a subtree makes its box NaN (numpy's minimum
// carries it), and then neither holds: the boxes below are tested.
#ifndef KESTREL_PLANESIEVE_TREE_WALK_HPP
#define KESTREL_PLANESIEVE_TREE_WALK_HPP

#include "kernels.hpp"

namespace planesieve_kernels {

// A hierarchy of boxes and the planes to cull it with.
struct TreeJob : HierarchyBoxes {
    const double* planes;
    Index planeCount;
    double limit;
};

// The walk keeps a plane set as one bit a plane.
constexpr Index kMostWalkedPlanes = 64;

// Whether the walk takes the job: at most kMostWalkedPlanes planes and a
// limit that is a number (a NaN limit culls every box by the first plane).
bool walkable(const TreeJob& job);

// Storage the walk needs: a frame for each level of the hierarchy that it
// is inside of, at most count + 1.
struct WalkFrame {
    Index row;
    std::uint64_t planes;  // the planes still to test below row
    Index bound;           // below row, every box is outside plane bound (planeCount: none known)
};

// Each walks the rows in order, a walkable job, skipping subtrees with the
// kernel's subtreeEnd, and returns the first row
// whose parent is not -1 or an earlier row (rows before it done), or count.
// cullTreeWalk writes every row's verdict; visibleRowsWalk lists the rows
// whose verdict is kNotCulled, in increasing order, in rows (room for
// count), and sets visible to how many.
Index cullTreeWalk(const TreeJob& job, const Kernel& kernel, WalkFrame* frames, Index* verdicts);
Index visibleRowsWalk(const TreeJob& job, const Kernel& kernel, WalkFrame* frames, Index* rows, Index& visible);

}  // namespace planesieve_kernels

#endif
