// transMatrix, scaleMatrix and rotMatrix: one transform and its inverse.
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/matrices.hpp"
#include "results.hpp"

namespace affinekit {

namespace {

const char kZeroLengthAxis[] = "Rotation around 0-length vector impossible";

// The pair for the single positional argument: (None, None) for None or the
// identity, the ValueError for a rotation about a zero axis, else two new
// matrices.
template <class Transform>
PyObject* singleTransform(PyObject* args) {
    // A false from singleArgument ends the call with null.
    PyObject* object = nullptr;
    if (!singleArgument(args, object)) {
        return nullptr;
    }
    // One double for each of the Transform's components, filled by readVector from the argument
    // and Transform::defaults().
    std::array<double, Transform::kComponents> components;
    // None as the argument gives the same (None, None) as a transform that changes nothing.
    switch (readVector(object, Transform::defaults(), components)) {
    case VectorArgument::Failed: return nullptr;
    case VectorArgument::IsNone: return nonePair();
    case VectorArgument::Read: break;
    }
    MatrixValues forward, inverse;
    // matrixValues fills both matrices and says which of three cases the components make. An
    // identity gives (None, None) rather than two identity matrices, and only an impossible
    // request raises an error here.
    switch (matrixValues<Transform>(components, forward, inverse)) {
    case Request::Identity: return nonePair();
    case Request::Impossible: PyErr_SetString(PyExc_ValueError, kZeroLengthAxis); return nullptr;
    case Request::Transform: break;
    }
    // Two new 4x4 arrays, forward and inverse, returned as one tuple.
    return matrixPair(forward, inverse);
}

}  // namespace

const char kTransMatrixDoc[] =
    "transMatrix( [x,y,z] )\n"
    "C accellerator for kestrel.kestrel97.transformmatrix.transMatrix\n"
    "x,y,z -- Python object compatible with Numeric double array\n"
    "\n"
    "returns a 4x4 translation matrix for the given translation and\n"
    "the inverse of the translation.";

// The module parameter is not read; args carries the single [x,y,z] vector.
PyObject* transMatrix(PyObject*, PyObject* args) {
    return singleTransform<Translation>(args);
}

const char kScaleMatrixDoc[] =
    "scaleMatrix( [x,y,z] )\n"
    "C accellerator for kestrel.kestrel97.transformmatrix.scaleMatrix\n"
    "x,y,z -- Python object compatible with Numeric double array\n"
    "\n"
    "returns a 4x4 scale matrix for the given scale factors and\n"
    "the inverse of the scale, in which a zero factor counts as 1e-300.";

PyObject* scaleMatrix(PyObject*, PyObject* args) {
    return singleTransform<Scale>(args);
}

const char kRotMatrixDoc[] =
    "rotMatrix( [x,y,z,a] )\n"
    "C accellerator for kestrel.kestrel97.transformmatrix.rotMatrix\n"
    "x,y,z,a -- Python object compatible with Numeric double array\n"
    "\ta is expressed in radians, as normal for Python and KESTREL97\n"
    "\n"
    "returns a 4x4 rotation matrix for a rotation by a around the axis x,y,z\n"
    "and the inverse of the rotation (the rotation by -a).";

// Takes four components x, y, z, a; a rotation about a zero-length axis raises the ValueError
// above instead of returning a pair.
PyObject* rotMatrix(PyObject*, PyObject* args) {
    return singleTransform<Rotation>(args);
}

}  // namespace affinekit
