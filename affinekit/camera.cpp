// perspectiveMatrix, orthographicMatrix and lookAtMatrix: a camera's
// projections and its view, each with its inverse, in the row-vector layout
// (clip = (x, y, z, 1) . M, the camera looking down -z). Every value is one
// rounded operation after another in the order the definitions write them,
// never fused; entries not named are 0.
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/matrices.hpp"
#include "results.hpp"

#include <cmath>
#include <cstring>

namespace affinekit {

namespace {

// Only used as the exclusive upper bound of fieldOfView.
constexpr double kPi = 3.141592653589793;

const char kFieldOfViewRange[] = "fieldOfView must be more than 0 and less than pi radians, not %s";
const char kNotPositive[] = "%s must be a finite number more than 0, not %s";
const char kNotFinite[] = "%s must be a finite number, not %s";
const char kFarNotBeyondNear[] = "far must be more than near (%s), not %s";
// The second side of a pair is named first. For example, left = right = 1 reads "right must differ
// from left, not both 1".
const char kEmptyBox[] = "%s must differ from %s, not both %s";
const char kVectorExpected[] = "a vector x,y,z of three finite numbers";
const char kVectorShape[] = "%s must be a vector x,y,z of three finite numbers, not of shape %s";
const char kVectorNotFinite[] = "%s must be a vector x,y,z of three finite numbers, not %s, %s, %s";
const char kSameEyeAndTarget[] = "target must differ from eye";
const char kTooFarApart[] = "target must differ from eye by a vector of finite length";
const char kParallelUp[] = "up must not be parallel to the view direction (target - eye), nor zero";
const char kHugeUp[] = "up must be small enough that its cross product with the view direction is finite";

// M[row][column] of a matrix's 16 values.
double& at(MatrixValues& m, int row, int column) {
    // Row-major: row 3, column 2 is value 3 * 4 + 2 = 14.
    return m[row * kMatrixSide + column];
}

// Both matrices start from this, so every entry a builder does not set stays 0.
constexpr MatrixValues kZeros = {};

// The pair as two new matrices, or into out; null with the error set.
PyObject* pairResult(PyObject* out, const MatrixValues& first, const MatrixValues& second,
                     bool (*outPair)(PyObject*, OwnedRef&, OwnedRef&)) {
    OwnedRef forward, inverse;
    // outPair supplies the two result arrays, from out or new. On failure the error is already set
    // and nothing is written.
    if (!outPair(out, forward, inverse)) {
        return nullptr;
    }
    std::memcpy(matrixData(forward.get()), first.data(), sizeof(MatrixValues));
    std::memcpy(matrixData(inverse.get()), second.data(), sizeof(MatrixValues));
    return kestrel_native::pairOf(std::move(forward), std::move(inverse));
}

// Always false, so it can end an || chain as the failing branch after the error is set.
bool refuse(const char* format, const char* name, double value) {
    PyErr_Format(PyExc_ValueError, format, name, kestrel_native::numberText(value).c_str());
    return false;
}

bool readFinite(PyObject* object, const char* name, double& value) {
    // A failed readNumber is returned as it is. A read value that is NaN or infinite gets
    // kNotFinite.
    return kestrel_native::readNumber(object, name, value) && (std::isfinite(value) || refuse(kNotFinite, name, value));
}

bool readPositive(PyObject* object, const char* name, double& value) {
    // NaN and infinities fail isfinite, and 0 and negatives fail the comparison. All of them get
    // kNotPositive.
    return kestrel_native::readNumber(object, name, value) &&
           ((std::isfinite(value) && value > 0.0) || refuse(kNotPositive, name, value));
}

// --------------------------------------------------------- perspective

const char* const kPerspectiveKeywords[] = {"fieldOfView", "aspect", "near", "far", "zeroToOne", "out", nullptr};

// Checks run in argument order and stop at the first refusal, so only the first bad argument is
// reported.
bool readPerspective(PyObject* const (&objects)[4], double& fieldOfView, double& aspect, double& near, double& far) {
    if (!kestrel_native::readNumber(objects[0], "fieldOfView", fieldOfView)) {
        return false;
    }
    // Written as a negation so that NaN, which fails both comparisons, is refused along with 0, pi
    // and anything beyond.
    if (!(fieldOfView > 0.0 && fieldOfView < kPi)) {
        PyErr_Format(PyExc_ValueError, kFieldOfViewRange, kestrel_native::numberText(fieldOfView).c_str());
        return false;
    }
    // far is only read here, not required to be finite, so infinity can reach the comparison
    // below.
    if (!readPositive(objects[1], "aspect", aspect) || !readPositive(objects[2], "near", near) ||
        !kestrel_native::readNumber(objects[3], "far", far)) {
        return false;
    }
    // far equal to near is refused as well, since the comparison is strict.
    if (!(far > near)) {  // +inf passes, NaN does not
        PyErr_Format(PyExc_ValueError, kFarNotBeyondNear, kestrel_native::numberText(near).c_str(),
                     kestrel_native::numberText(far).c_str());
        return false;
    }
    return true;
}

// M[3][2] and I[2][3] (its reciprocal), M[2][2] and I[3][3] (M[2][2] over
// M[3][2]), each written out from the arguments.
struct Depth {
    double m22, m32, i23, i33;
};

Depth perspectiveDepth(double near, double far, bool zeroToOne) {
    // The limit as far grows without bound: M[2][2] becomes -1. For example, near 0.1 with
    // zeroToOne gives m32 = -0.1, i23 = -10 and i33 = 10.
    if (std::isinf(far)) {
        return zeroToOne ? Depth{-1.0, -near, -1.0 / near, 1.0 / near}
                         : Depth{-1.0, -(2.0 * near), -1.0 / (2.0 * near), 1.0 / (2.0 * near)};
    }
    const double depth = far - near;
    if (zeroToOne) {
        // For example, near 1 and far 3 give m22 = -1.5, m32 = -1.5, i23 = -2/3 and i33 = 1, so z
        // = -1 reaches depth 0 and z = -3 reaches depth 1.
        return {-far / depth, -(far * near) / depth, -depth / (far * near), 1.0 / near};
    }
    const double twiceFarNear = (2.0 * far) * near;
    // For example, near 1 and far 3 give m22 = -2, m32 = -3, i23 = -1/3 and i33 = 2/3.
    return {-(far + near) / depth, -twiceFarNear / depth, -depth / twiceFarNear, (far + near) / twiceFarNear};
}

// --------------------------------------------------------- orthographic

const char* const kOrthographicKeywords[] = {"left", "right", "bottom", "top", "near", "far", "zeroToOne", "out",
                                             nullptr};
// Indices match the argument order and the sides array, with opposite sides at (0, 1), (2, 3) and
// (4, 5).
const char* const kBoxNames[6] = {"left", "right", "bottom", "top", "near", "far"};

// Each side's value, finite, and each pair of opposite sides apart.
bool readBox(PyObject* const (&objects)[6], double (&sides)[6]) {
    // Every side is read and checked as finite before any pair is compared.
    for (int k = 0; k < 6; ++k) {
        if (!readFinite(objects[k], kBoxNames[k], sides[k])) {
            return false;
        }
    }
    // Only equal sides are refused, so left greater than right (a mirrored box) is accepted.
    for (int k = 0; k < 6; k += 2) {
        if (sides[k] == sides[k + 1]) {
            const kestrel_native::NumberText value = kestrel_native::numberText(sides[k]);
            PyErr_Format(PyExc_ValueError, kEmptyBox, kBoxNames[k + 1], kBoxNames[k], value.c_str());
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------- look at

const char* const kLookAtKeywords[] = {"eye", "target", "up", "out", nullptr};

using Vector = std::array<double, 3>;

bool isFinite(const Vector& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool readPoint(PyObject* object, const char* name, Vector& vector) {
    // numpy's conversion is asked for one dimension. Its failure is replaced by an error naming
    // the argument and what was expected.
    const OwnedRef array = kestrel_native::toDoubleArray(object, 1, 1);
    if (!array) {
        kestrel_native::nameArgumentError(name, kVectorExpected);
        return false;
    }
    PyArrayObject* const view = kestrel_native::asArray(array.get());
    // Any length other than three is refused, with the shape shown.
    if (PyArray_DIM(view, 0) != 3) {
        PyErr_Format(PyExc_ValueError, kVectorShape, name, kestrel_native::shapeText(view).c_str());
        return false;
    }
    const double* const values = kestrel_native::doubleData(array.get());
    for (int i = 0; i < 3; ++i) {
        vector[i] = values[i];
    }
    // A NaN or infinity in any coordinate refuses the point, and the message shows all three
    // values.
    if (isFinite(vector)) {
        return true;
    }
    PyErr_Format(PyExc_ValueError, kVectorNotFinite, name, kestrel_native::numberText(vector[0]).c_str(),
                 kestrel_native::numberText(vector[1]).c_str(), kestrel_native::numberText(vector[2]).c_str());
    return false;
}

Vector cross(const Vector& a, const Vector& b) {
    // For example, cross((1, 0, 0), (0, 1, 0)) = (0, 0, 1).
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vector& a, const Vector& b) {
    // The grouping fixes the rounding order as (x + y) + z.
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// The vector divided by its length, as rotMatrix's axis is; false for a
// vector of length zero.
bool normalised(Vector& v) {
    return normaliseAxis(v[0], v[1], v[2]);
}

// f, s and u of the camera at eye looking at target; false with the error set.
bool lookAtAxes(const Vector& eye, const Vector& target, const Vector& up, Vector& f, Vector& s, Vector& u) {
    f = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    // Tested before normalising, so coincident points get their own message rather than the length
    // error.
    if (f[0] == 0.0 && f[1] == 0.0 && f[2] == 0.0) {
        PyErr_SetString(PyExc_ValueError, kSameEyeAndTarget);
        return false;
    }
    // A difference of finite points can overflow: for example, x from -1e308 to 1e308 becomes
    // infinite. That, or a failed normalisation, gives kTooFarApart.
    if (!isFinite(f) || !normalised(f)) {
        PyErr_SetString(PyExc_ValueError, kTooFarApart);
        return false;
    }
    s = cross(f, up);
    // Tested before normalising, because a large up can overflow the products even when it is not
    // parallel to f.
    if (!isFinite(s)) {
        PyErr_SetString(PyExc_ValueError, kHugeUp);
        return false;
    }
    // A zero cross product, from up parallel to f or up zero, fails normalisation here.
    if (!normalised(s)) {
        PyErr_SetString(PyExc_ValueError, kParallelUp);
        return false;
    }
    // s and f are unit length and perpendicular, so u is used without being normalised again.
    u = cross(s, f);
    return true;
}

}  // namespace

const char kPerspectiveMatrixDoc[] =
    KESTREL_SIGNATURE("perspectiveMatrix(fieldOfView, aspect, near, far, zeroToOne=False, out=None)")
    "perspectiveMatrix( fieldOfView, aspect, near, far, zeroToOne=False, out=None )\n"
    "A camera's perspective projection and its inverse, in row vectors, looking down -z\n"
    "fieldOfView -- the vertical angle of view, in radians, more than 0 and less than pi\n"
    "aspect -- the width of the view over its height\n"
    "near -- the distance of the near plane, more than 0\n"
    "far -- the distance of the far plane, more than near, or infinity\n"
    "zeroToOne -- clip depth from 0 to w (Direct3D, Vulkan, Metal) instead of from -w to w (OpenGL)\n"
    "out -- a pair of (4, 4) float64 arrays to fill, instead of new ones\n"
    "\n"
    "returns (forward, inverse): with t = tan(fieldOfView / 2), forward has\n"
    "M[0][0] = 1 / (aspect * t), M[1][1] = 1 / t, M[2][3] = -1 and the depth\n"
    "terms M[2][2] and M[3][2]; inverse has aspect * t, t, I[3][2] = -1,\n"
    "I[2][3] = 1 / M[3][2] and I[3][3] = M[2][2] / M[3][2], written out.";

PyObject* perspectiveMatrix(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject* objects[4];
    PyObject *zeroToOneObject = Py_False, *out = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOOO|OO:perspectiveMatrix",
                                     const_cast<char**>(kPerspectiveKeywords), &objects[0], &objects[1], &objects[2],
                                     &objects[3], &zeroToOneObject, &out)) {
        return nullptr;
    }
    double fieldOfView, aspect, near, far;
    int zeroToOne = 0;
    // The flag is read only after the four numbers pass, so a bad number is reported first.
    if (!readPerspective(objects, fieldOfView, aspect, near, far) ||
        !kestrel_native::readFlag(zeroToOneObject, "zeroToOne", zeroToOne)) {
        return nullptr;
    }
    // For example, fieldOfView pi/2 gives t close to 1, so aspect 2 yields M[0][0] of about 0.5
    // and M[1][1] of about 1.
    const double t = std::tan(fieldOfView / 2.0);
    const Depth depth = perspectiveDepth(near, far, zeroToOne != 0);
    MatrixValues forward = kZeros, inverse = kZeros;
    at(forward, 0, 0) = 1.0 / (aspect * t);
    at(forward, 1, 1) = 1.0 / t;
    at(forward, 2, 2) = depth.m22;
    // With row vectors, clip w is z * M[2][3] = -z, the distance in front of a camera that looks
    // down -z.
    at(forward, 2, 3) = -1.0;
    at(forward, 3, 2) = depth.m32;
    at(inverse, 0, 0) = aspect * t;
    at(inverse, 1, 1) = t;
    at(inverse, 2, 3) = depth.i23;
    // The inverse recovers eye-space z from clip w, because I[3][2] = -1 reverses the sign that
    // M[2][3] applied.
    at(inverse, 3, 2) = -1.0;
    at(inverse, 3, 3) = depth.i33;
    return pairResult(out, forward, inverse, matrixPairOut);
}

const char kOrthographicMatrixDoc[] =
    KESTREL_SIGNATURE("orthographicMatrix(left, right, bottom, top, near, far, zeroToOne=False, out=None)")
    "orthographicMatrix( left, right, bottom, top, near, far, zeroToOne=False, out=None )\n"
    "A camera's orthographic projection of a box and its inverse, in row vectors, looking down -z\n"
    "left, right -- the box's sides in x, which differ\n"
    "bottom, top -- its sides in y, which differ\n"
    "near, far -- the distances of its near and far planes, which differ\n"
    "zeroToOne -- clip depth from 0 to w (Direct3D, Vulkan, Metal) instead of from -w to w (OpenGL)\n"
    "out -- a pair of (4, 4) float64 arrays to fill, instead of new ones\n"
    "\n"
    "returns (forward, inverse): forward has M[0][0] = 2 / (right - left),\n"
    "M[1][1] = 2 / (top - bottom), M[3][0] = -(right + left) / (right - left),\n"
    "M[3][1] = -(top + bottom) / (top - bottom), M[3][3] = 1 and the depth terms;\n"
    "inverse undoes it, (right - left) / 2, (right + left) / 2 and so on.";

PyObject* orthographicMatrix(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject* objects[6];
    PyObject *zeroToOneObject = Py_False, *out = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOOOOO|OO:orthographicMatrix",
                                     const_cast<char**>(kOrthographicKeywords), &objects[0], &objects[1], &objects[2],
                                     &objects[3], &objects[4], &objects[5], &zeroToOneObject, &out)) {
        return nullptr;
    }
    double sides[6];
    int zeroToOne = 0;
    if (!readBox(objects, sides) || !kestrel_native::readFlag(zeroToOneObject, "zeroToOne", zeroToOne)) {
        return nullptr;
    }
    const double left = sides[0], right = sides[1], bottom = sides[2], top = sides[3], near = sides[4], far = sides[5];
    MatrixValues forward = kZeros, inverse = kZeros;
    // For example, left -1 and right 3 give M[0][0] = 0.5 and M[3][0] = -0.5, sending x = -1 to -1
    // and x = 3 to 1. The inverse's 2 and 1 send them back.
    at(forward, 0, 0) = 2.0 / (right - left);
    at(forward, 1, 1) = 2.0 / (top - bottom);
    at(forward, 3, 0) = -(right + left) / (right - left);
    at(forward, 3, 1) = -(top + bottom) / (top - bottom);
    at(forward, 3, 3) = 1.0;
    at(inverse, 0, 0) = (right - left) / 2.0;
    at(inverse, 1, 1) = (top - bottom) / 2.0;
    at(inverse, 3, 0) = (right + left) / 2.0;
    at(inverse, 3, 1) = (top + bottom) / 2.0;
    at(inverse, 3, 3) = 1.0;
    // With near 1 and far 3, zeroToOne sends z = -1 to 0 and z = -3 to 1. Otherwise M[2][2] = -1
    // and M[3][2] = -2 send them to -1 and 1.
    if (zeroToOne != 0) {
        at(forward, 2, 2) = -1.0 / (far - near);
        at(forward, 3, 2) = -near / (far - near);
        at(inverse, 2, 2) = -(far - near);
        at(inverse, 3, 2) = -near;
    } else {
        at(forward, 2, 2) = -2.0 / (far - near);
        at(forward, 3, 2) = -(far + near) / (far - near);
        at(inverse, 2, 2) = -(far - near) / 2.0;
        at(inverse, 3, 2) = -(far + near) / 2.0;
    }
    return pairResult(out, forward, inverse, matrixPairOut);
}

const char kLookAtMatrixDoc[] =
    KESTREL_SIGNATURE("lookAtMatrix(eye, target, up, out=None)")
    "lookAtMatrix( eye[3], target[3], up[3], out=None )\n"
    "The view of a camera at eye looking at target, and the camera's own transform\n"
    "eye -- where the camera is, x,y,z\n"
    "target -- the point it looks at, x,y,z, not eye\n"
    "up -- which way is up, x,y,z, not parallel to target - eye\n"
    "out -- a pair of (4, 4) float64 arrays to fill, instead of new ones\n"
    "\n"
    "returns (view, cameraToWorld) in row vectors: with f = normalise(target - eye),\n"
    "s = normalise(cross(f, up)) and u = cross(s, f), view has the columns s, u\n"
    "and -f and the row (-dot(s, eye), -dot(u, eye), dot(f, eye), 1);\n"
    "cameraToWorld has the rows s, u, -f and eye.";

PyObject* lookAtMatrix(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject *eyeObject, *targetObject, *upObject, *out = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOO|O:lookAtMatrix", const_cast<char**>(kLookAtKeywords),
                                     &eyeObject, &targetObject, &upObject, &out)) {
        return nullptr;
    }
    Vector eye, target, up, f, s, u;
    // The points are read in argument order, and the axes are built only when all three are valid.
    if (!readPoint(eyeObject, "eye", eye) || !readPoint(targetObject, "target", target) ||
        !readPoint(upObject, "up", up) || !lookAtAxes(eye, target, up, f, s, u)) {
        return nullptr;
    }
    MatrixValues view = kZeros, camera = kZeros;
    // The view holds s, u and -f as columns, the transpose of the camera rotation that holds them
    // as rows.
    for (int i = 0; i < 3; ++i) {
        at(view, i, 0) = s[i];
        at(view, i, 1) = u[i];
        at(view, i, 2) = -f[i];
        at(camera, 0, i) = s[i];
        at(camera, 1, i) = u[i];
        at(camera, 2, i) = -f[i];
        at(camera, 3, i) = eye[i];
    }
    // The row moves eye to the origin. For example, eye (0, 0, 5), target (0, 0, 0) and up (0, 1,
    // 0) give s = (1, 0, 0), u = (0, 1, 0) and f = (0, 0, -1), so the row is (0, 0, -5, 1) and
    // eye's clip z is 5 - 5 = 0. The third entry has no minus sign because its column is -f.
    at(view, 3, 0) = -dot(s, eye);
    at(view, 3, 1) = -dot(u, eye);
    at(view, 3, 2) = dot(f, eye);
    at(view, 3, 3) = 1.0;
    at(camera, 3, 3) = 1.0;
    // Unlike the projections, it passes viewPairOut rather than matrixPairOut to supply or check
    // the pair.
    return pairResult(out, view, camera, viewPairOut);
}

}  // namespace affinekit
