// The Python-visible functions kept in files of their own beside
// planesieve.cpp, which defines the module.
#ifndef KESTREL_PLANESIEVE_FUNCTIONS_HPP
#define KESTREL_PLANESIEVE_FUNCTIONS_HPP

#include "../common/numpy_module.hpp"
#include "kernels/kernels.hpp"

namespace planesieve {

// kernel_choice.cpp: the kernel functions every scan uses, chosen once at
// import; chooseKernels is the module's setup.
const planesieve_kernels::Kernel& cullingKernel();
bool chooseKernels(PyObject* module);

// frustum.cpp: the planes of a camera's view volume.
PyObject* frustumPlanes(PyObject*, PyObject* args, PyObject* keywords);
extern const char kFrustumPlanesDoc[];

// tree.cpp: culling a hierarchy of boxes subtree by subtree.
PyObject* cullTree(PyObject*, PyObject* args, PyObject* keywords);
PyObject* visibleRows(PyObject*, PyObject* args, PyObject* keywords);
extern const char kCullTreeDoc[];
extern const char kVisibleRowsDoc[];

// picking.cpp: where a ray enters boxes, and the nearest box of a hierarchy.
PyObject* rayBoxes(PyObject*, PyObject* args, PyObject* keywords);
PyObject* nearestBox(PyObject*, PyObject* args, PyObject* keywords);
extern const char kRayBoxesDoc[];
extern const char kNearestBoxDoc[];

}  // namespace planesieve

#endif
