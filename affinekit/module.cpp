// affinekit: 4x4 transformation matrices and their inverses.
//
// Layout: row-major doubles, row-vector convention (a point is the row
// (x, y, z, 1) on the left of the matrix), so a translation sits in row 3.
// Every function returns (forward, inverse), or (None, None) when the
// requested transform is the identity.
//
// This folder keeps one concern a file: matrices.hpp (the elementary
// transforms), arguments (the readers), results (new matrices and out=),
// products*.cpp and boxes_scalar.cpp (the kernels: products and boxes), and
// the Python-visible functions in single.cpp, tables.cpp, nodes.cpp,
// hierarchy.cpp, order.cpp, boxes.cpp and subtree_boxes.cpp.
#define KESTREL_MODULE_FILE
#include "../common/numpy_module.hpp"
#include "functions.hpp"

namespace affinekit {

namespace {

PyCFunction withKeywords(PyObject* (*function)(PyObject*, PyObject*, PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int kKeywords = METH_VARARGS | METH_KEYWORDS;

PyMethodDef kMethods[] = {
    {"transMatrix", transMatrix, METH_VARARGS, kTransMatrixDoc},
    {"scaleMatrix", scaleMatrix, METH_VARARGS, kScaleMatrixDoc},
    {"rotMatrix", rotMatrix, METH_VARARGS, kRotMatrixDoc},
    {"transMatrices", withKeywords(transMatrices), kKeywords, kTransMatricesDoc},
    {"scaleMatrices", withKeywords(scaleMatrices), kKeywords, kScaleMatricesDoc},
    {"rotMatrices", withKeywords(rotMatrices), kKeywords, kRotMatricesDoc},
    {"rotationsToQuaternions", withKeywords(rotationsToQuaternions), kKeywords, kRotationsToQuaternionsDoc},
    {"quaternionsToRotations", withKeywords(quaternionsToRotations), kKeywords, kQuaternionsToRotationsDoc},
    {"interpolate", withKeywords(interpolate), kKeywords, kInterpolateDoc},
    {"transformMatrix", withKeywords(transformMatrix), kKeywords, kTransformMatrixDoc},
    {"transformMatrices", withKeywords(transformMatrices), kKeywords, kTransformMatricesDoc},
    {"worldMatrices", withKeywords(worldMatrices), kKeywords, kWorldMatricesDoc},
    {"subtreeRows", withKeywords(subtreeRows), kKeywords, kSubtreeRowsDoc},
    {"transformBoxes", withKeywords(transformBoxes), kKeywords, kTransformBoxesDoc},
    {"subtreeBoxes", withKeywords(subtreeBoxes), kKeywords, kSubtreeBoxesDoc},
    {"depthFirstOrder", withKeywords(depthFirstOrder), kKeywords, kDepthFirstOrderDoc},
    {"perspectiveMatrix", withKeywords(perspectiveMatrix), kKeywords, kPerspectiveMatrixDoc},
    {"orthographicMatrix", withKeywords(orthographicMatrix), kKeywords, kOrthographicMatrixDoc},
    {"lookAtMatrix", withKeywords(lookAtMatrix), kKeywords, kLookAtMatrixDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

}  // namespace affinekit

using affinekit::kMethods;
using affinekit::chooseKernels;
KESTREL_DEFINE_MODULE_WITH_SETUP(affinekit, kMethods, chooseKernels)
