// The Python-visible functions, each file of this folder holding one group,
// and what they share: the product kernel chosen at import.
#ifndef KESTREL_AFFINEKIT_FUNCTIONS_HPP
#define KESTREL_AFFINEKIT_FUNCTIONS_HPP

#include "../common/numpy_module.hpp"
#include "kernels/products.hpp"

namespace affinekit {

// single.cpp: one transform.
PyObject* transMatrix(PyObject*, PyObject* args);
PyObject* scaleMatrix(PyObject*, PyObject* args);
PyObject* rotMatrix(PyObject*, PyObject* args);
extern const char kTransMatrixDoc[];
extern const char kScaleMatrixDoc[];
extern const char kRotMatrixDoc[];

// tables.cpp: a table of one kind of transform.
PyObject* transMatrices(PyObject*, PyObject* args, PyObject* keywords);
PyObject* scaleMatrices(PyObject*, PyObject* args, PyObject* keywords);
PyObject* rotMatrices(PyObject*, PyObject* args, PyObject* keywords);
extern const char kTransMatricesDoc[];
extern const char kScaleMatricesDoc[];
extern const char kRotMatricesDoc[];

// quaternions.cpp: tables of rotations between axis-angle and quaternions.
PyObject* rotationsToQuaternions(PyObject*, PyObject* args, PyObject* keywords);
PyObject* quaternionsToRotations(PyObject*, PyObject* args, PyObject* keywords);
extern const char kRotationsToQuaternionsDoc[];
extern const char kQuaternionsToRotationsDoc[];

// interpolation.cpp: keyframe interpolators, many in one call.
PyObject* interpolate(PyObject*, PyObject* args, PyObject* keywords);
extern const char kInterpolateDoc[];

// nodes.cpp: the full transform of scene nodes.
PyObject* transformMatrix(PyObject*, PyObject* args, PyObject* keywords);
PyObject* transformMatrices(PyObject*, PyObject* args, PyObject* keywords);
extern const char kTransformMatrixDoc[];
extern const char kTransformMatricesDoc[];

// hierarchy.cpp: world matrices over a hierarchy of nodes, and the rows of
// its subtrees.
PyObject* worldMatrices(PyObject*, PyObject* args, PyObject* keywords);
PyObject* subtreeRows(PyObject*, PyObject* args, PyObject* keywords);
extern const char kWorldMatricesDoc[];
extern const char kSubtreeRowsDoc[];

// subtree_boxes.cpp: the box around each node's subtree.
PyObject* subtreeBoxes(PyObject*, PyObject* args, PyObject* keywords);
extern const char kSubtreeBoxesDoc[];

// order.cpp: a hierarchy's depth-first order.
PyObject* depthFirstOrder(PyObject*, PyObject* args, PyObject* keywords);
extern const char kDepthFirstOrderDoc[];

// boxes.cpp: boxes moved by matrices.
PyObject* transformBoxes(PyObject*, PyObject* args, PyObject* keywords);
extern const char kTransformBoxesDoc[];

// camera.cpp: a camera's projections and view, with their inverses.
PyObject* perspectiveMatrix(PyObject*, PyObject* args, PyObject* keywords);
PyObject* orthographicMatrix(PyObject*, PyObject* args, PyObject* keywords);
PyObject* lookAtMatrix(PyObject*, PyObject* args, PyObject* keywords);
extern const char kPerspectiveMatrixDoc[];
extern const char kOrthographicMatrixDoc[];
extern const char kLookAtMatrixDoc[];

// The kernel functions every computation uses, chosen once at import
// (kernel_choice.cpp); chooseKernels is the module's setup.
const affinekit_kernels::Kernel& productKernel();
bool chooseKernels(PyObject* module);

// Beyond this many rows a computation lets other interpreter threads run;
// the arrays involved stay referenced until the call returns.
constexpr npy_intp kReleaseGilRows = 1000;

}  // namespace affinekit

#endif
