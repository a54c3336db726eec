// interpolate: many keyframe interpolators evaluated in one call, by the
// statements of kernels/interpolation.hpp. The arguments are read and every
// selected interpolator checked before anything is written.
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/interpolation.hpp"
#include "results.hpp"

#include <cstring>

namespace affinekit {

namespace {

using kestrel_native::IndexArray;
using kestrel_native::RowSelection;

struct KindName {
    const char* name;
    Interpolation kind;
};

// The names in this table and the text of kKindList are kept by hand: a kind added here must also
// be added to that list, or the error messages will not offer it.
const KindName kKinds[] = {
    {"linear", Interpolation::Linear},
    {"step", Interpolation::Step},
    {"orientation", Interpolation::Orientation},
    {"quaternion", Interpolation::Quaternion},
    {"cubic", Interpolation::Cubic},
    {"cubicquaternion", Interpolation::CubicQuaternion},
    {"normal", Interpolation::Normal},
};

// Formatted into both the not-a-string and the unknown-name errors, so both name every accepted
// kind.
const char kKindList[] = "'linear', 'step', 'orientation', 'quaternion', 'cubic', 'cubicquaternion' or 'normal'";
const char kKindNotText[] = "kind must be a string, %s, not %.200s";
const char kKindUnknown[] = "kind must be %s, not '%.200s'";
const char kKeysExpected[] = "a (K,) table of key times";
const char kValuesExpected[] = "a (K, D) table with offsets, a (K, P, D) table without";
const char kValuesDepthWithOffsets[] = "values must be a (K, D) table with offsets, not of shape %s";
const char kValuesDepthShared[] = "values must be a (K, P, D) table of P interpolators sharing the keys, not of shape %s";
// The first %s is filled with "three rows" for the cubic kinds and "one row" for the others,
// matching rowsPerKey.
const char kValuesRows[] = "values must have %s a key, %zd rows for %zd keys, not %zd";
const char kValuesColumns[] = "values of kind '%s' must have %zd columns, not %zd";
const char kFractionsExpected[] = "a number or a table of one an interpolator";
const char kFractionsCount[] = "fractions must be one number or %zd, one an interpolator, not %zd";
const char kFractionsShared[] = "fractions must be one number with shared keys, not %zd";
const char kOffsetsExpected[] = "an integer table of M + 1 key offsets";
const char kOffsetsEmpty[] = "offsets must hold M + 1 values for M interpolators, not none";
const char kOffsetsStart[] = "offsets must start at 0, not %zd";
const char kOffsetsDecrease[] = "offsets must not decrease: offsets[%zd] is %zd, after %zd";
const char kOffsetsEnd[] = "offsets must end at the number of keys, %zd, not %zd";
const char kTooFewKeys[] = "interpolator %zd has %zd keys: kind '%s' needs at least %zd";
const char kTooFewSharedKeys[] = "keys hold %zd keys: kind '%s' needs at least %zd";
const char kUnorderedKey[] = "keys must be finite and must not decrease (interpolator %zd, key %zd)";
const char kUnorderedSharedKey[] = "keys must be finite and must not decrease (key %zd)";
const char kRefusedOrientation[] = "Orientation key must not have a zero axis and a non-zero angle (interpolator %zd, key %zd)";
const char kRefusedQuaternion[] = "Quaternion key must be four finite numbers, not all zero (interpolator %zd, key %zd)";
const char kRefusedNormal[] = "Normal key must be three finite numbers, not all zero (interpolator %zd, key %zd)";
const char* const kKeywords[] = {"kind", "keys", "values", "fractions", "offsets", "out", "rows", nullptr};
// readFloatArray accepts either depth; readValues then demands the exact one, 2 with offsets and 3
// without.
constexpr int kValuesDepthWithOffsetsTable = 2;
constexpr int kValuesDepthSharedTable = 3;

// The kind's name as the caller wrote it: a str (or on Python 2 a unicode,
// as ASCII).
bool readKind(PyObject* object, Interpolation& kind, const char*& name) {
    // On Python 2, encoded owns the UTF-8 bytes of a unicode kind, so text stays valid through the
    // name lookup below.
    OwnedRef encoded;
    const char* text = nullptr;
#if PY_MAJOR_VERSION >= 3
    if (PyUnicode_Check(object)) {
        // A failed encoding returns nullptr with a Python error already set; the check below keeps
        // that error instead of replacing it.
        text = PyUnicode_AsUTF8(object);
    }
#else
    if (PyString_Check(object)) {
        text = PyString_AS_STRING(object);
    } else if (PyUnicode_Check(object)) {
        encoded = OwnedRef(PyUnicode_AsUTF8String(object));
        text = encoded ? PyString_AS_STRING(encoded.get()) : nullptr;
    }
#endif
    if (text == nullptr) {
        // A null text means either the object is not a string (no error yet, so a TypeError is
        // raised) or its encoding failed (error kept).
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError, kKindNotText, kKindList, Py_TYPE(object)->tp_name);
        }
        return false;
    }
    // Matching is exact and case-sensitive. name is taken from the static table, not from text, so
    // it stays valid after the call for later error messages.
    for (const KindName& known : kKinds) {
        if (std::strcmp(known.name, text) == 0) {
            kind = known.kind;
            name = known.name;
            return true;
        }
    }
    // The caller's text is cut to 200 characters in the message.
    PyErr_Format(PyExc_ValueError, kKindUnknown, kKindList, text);
    return false;
}

// A float table of minDepth to maxDepth dimensions, numpy's errors named.
bool readFloatArray(PyObject* object, const char* name, const char* expected, int minDepth, int maxDepth,
                    OwnedRef& array) {
    // array holds the converted table for as long as the Call lives; on failure the pending error
    // is reworded to name the argument and what was expected.
    array = kestrel_native::toDoubleArray(object, minDepth, maxDepth);
    if (!array) {
        kestrel_native::nameArgumentError(name, expected);
        return false;
    }
    return true;
}

// Casts without checking; only used on references that readFloatArray filled.
PyArrayObject* viewOf(const OwnedRef& array) { return kestrel_native::asArray(array.get()); }

// Offsets start at 0, do not decrease and end at the number of keys.
bool checkOffsets(const IndexArray& offsets, npy_intp keyCount) {
    // Example: offsets [0, 2, 2, 5] with 5 keys pass, giving three interpolators, the second with
    // no keys; equal neighbours are allowed here.
    const npy_intp* const values = offsets.values;
    // At least one value is needed, since the count is M + 1; a single 0 with no keys means zero
    // interpolators.
    if (offsets.count == 0) {
        PyErr_SetString(PyExc_ValueError, kOffsetsEmpty);
        return false;
    }
    if (values[0] != 0) {
        PyErr_Format(PyExc_ValueError, kOffsetsStart, static_cast<Py_ssize_t>(values[0]));
        return false;
    }
    for (npy_intp m = 1; m < offsets.count; ++m) {
        if (values[m] < values[m - 1]) {
            PyErr_Format(PyExc_ValueError, kOffsetsDecrease, static_cast<Py_ssize_t>(m),
                         static_cast<Py_ssize_t>(values[m]), static_cast<Py_ssize_t>(values[m - 1]));
            return false;
        }
    }
    // With a start at 0 and no decrease, this last check keeps every offset within 0 to keyCount.
    if (values[offsets.count - 1] != keyCount) {
        PyErr_Format(PyExc_ValueError, kOffsetsEnd, static_cast<Py_ssize_t>(keyCount),
                     static_cast<Py_ssize_t>(values[offsets.count - 1]));
        return false;
    }
    return true;
}

// The arguments of a call, read and checked against each other, and what
// keeps their values alive.
struct Call {
    // Filled in the order readCall reads the arguments. shared is true when offsets is omitted;
    // points is P in that case and stays 1 otherwise; interpolators is P or M; width is D.
    Interpolation kind = Interpolation::Linear;
    const char* kindName = nullptr;
    OwnedRef keys, values, fractions;
    IndexArray offsets;
    bool shared = false;
    npy_intp keyCount = 0;
    npy_intp interpolators = 0;
    npy_intp points = 1;
    npy_intp width = 0;
    RowSelection rows;
    PyObject* out = Py_None;
    // Own the copies of inputs that overlap the result, for the whole call.
    kestrel_native::Scratch<double> keysCopy, valuesCopy, fractionsCopy;
    kestrel_native::Scratch<npy_intp> offsetsCopy;
};

// Needs kind, kindName, shared and keyCount already set, so readCall calls it only after the keys
// and the offsets.
bool readValues(PyObject* object, Call& call) {
    if (!readFloatArray(object, "values", kValuesExpected, kValuesDepthWithOffsetsTable, kValuesDepthSharedTable,
                        call.values)) {
        return false;
    }
    PyArrayObject* const view = viewOf(call.values);
    const int depth = call.shared ? kValuesDepthSharedTable : kValuesDepthWithOffsetsTable;
    if (PyArray_NDIM(view) != depth) {
        PyErr_Format(PyExc_TypeError, call.shared ? kValuesDepthShared : kValuesDepthWithOffsets,
                     kestrel_native::shapeText(view).c_str());
        return false;
    }
    // Example: kind 'cubic' with 4 keys expects 12 rows, and 'linear' with 4 keys expects 4.
    const npy_intp expectedRows = call.keyCount * rowsPerKey(call.kind);
    if (PyArray_DIM(view, 0) != expectedRows) {
        PyErr_Format(PyExc_ValueError, kValuesRows, isCubic(call.kind) ? "three rows" : "one row",
                     static_cast<Py_ssize_t>(expectedRows), static_cast<Py_ssize_t>(call.keyCount),
                     static_cast<Py_ssize_t>(PyArray_DIM(view, 0)));
        return false;
    }
    // D is the last axis either way: axis 1 of a (K, D) table, axis 2 of a (K, P, D) table.
    call.width = PyArray_DIM(view, depth - 1);
    call.points = call.shared ? PyArray_DIM(view, 1) : 1;
    // A zero from requiredColumns leaves the width free; otherwise the kind fixes it.
    const npy_intp columns = requiredColumns(call.kind);
    if (columns != 0 && call.width != columns) {
        PyErr_Format(PyExc_TypeError, kValuesColumns, call.kindName, static_cast<Py_ssize_t>(columns),
                     static_cast<Py_ssize_t>(call.width));
        return false;
    }
    return true;
}

// A 0-d number is accepted in both layouts; a 1-d table must hold one value with shared keys, or
// one per interpolator with offsets.
bool readFractions(PyObject* object, Call& call) {
    if (!readFloatArray(object, "fractions", kFractionsExpected, 0, 1, call.fractions)) {
        return false;
    }
    PyArrayObject* const view = viewOf(call.fractions);
    if (PyArray_NDIM(view) == 0) {
        return true;
    }
    const npy_intp given = PyArray_DIM(view, 0);
    if (call.shared && given != 1) {
        PyErr_Format(PyExc_ValueError, kFractionsShared, static_cast<Py_ssize_t>(given));
        return false;
    }
    if (!call.shared && given != call.interpolators) {
        PyErr_Format(PyExc_ValueError, kFractionsCount, static_cast<Py_ssize_t>(call.interpolators),
                     static_cast<Py_ssize_t>(given));
        return false;
    }
    return true;
}

// The order matters: the offsets check needs keyCount, readValues needs kind and shared,
// interpolators needs points or offsets, and the fractions and rows checks need interpolators.
bool readCall(PyObject* args, PyObject* keywords, Call& call) {
    PyObject *kindObject, *keysObject, *valuesObject, *fractionsObject;
    PyObject *offsetsObject = Py_None, *rowsObject = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "OOOO|OOO:interpolate", const_cast<char**>(kKeywords),
                                     &kindObject, &keysObject, &valuesObject, &fractionsObject, &offsetsObject,
                                     &call.out, &rowsObject) ||
        !readKind(kindObject, call.kind, call.kindName) ||
        !readFloatArray(keysObject, "keys", kKeysExpected, 1, 1, call.keys)) {
        return false;
    }
    call.keyCount = PyArray_DIM(viewOf(call.keys), 0);
    call.shared = offsetsObject == Py_None;
    if (!call.shared && (!kestrel_native::readIndexArray(offsetsObject, "offsets", kOffsetsExpected, call.offsets) ||
                         !checkOffsets(call.offsets, call.keyCount))) {
        return false;
    }
    if (!readValues(valuesObject, call)) {
        return false;
    }
    // M is offsets.count - 1, so offsets [0] gives zero interpolators.
    call.interpolators = call.shared ? call.points : call.offsets.count - 1;
    // rows is read against the interpolator count, so its indices or mask select rows of the
    // result.
    return readFractions(fractionsObject, call) && call.rows.read(rowsObject, call.interpolators, call.out != Py_None);
}

// out is left null here and is set only after the result is made, so the fault check can run on a
// job that writes nothing.
InterpolationJob jobOf(const Call& call) {
    InterpolationJob job;
    job.kind = call.kind;
    job.keys = kestrel_native::doubleData(call.keys.get());
    job.keyCount = call.keyCount;
    job.offsets = call.shared ? nullptr : call.offsets.values;
    job.values = kestrel_native::doubleData(call.values.get());
    job.width = call.width;
    job.points = call.points;
    job.fractions = kestrel_native::doubleData(call.fractions.get());
    // A stride of 0 makes every interpolator read the same single fraction.
    job.fractionStride = PyArray_NDIM(viewOf(call.fractions)) == 0 ? 0 : 1;
    // A null list stands for every row, count then being all of them.
    job.rows = call.rows.all() ? nullptr : call.rows.list();
    job.count = call.rows.count();
    job.out = nullptr;
    return job;
}

// Any kind other than Orientation and Quaternion gets the Normal message.
const char* refusedRowError(Interpolation kind) {
    switch (kind) {
        case Interpolation::Orientation:
            return kRefusedOrientation;
        case Interpolation::Quaternion:
            return kRefusedQuaternion;
        default:
            return kRefusedNormal;
    }
}

// False with the error set when the job has a fault.
bool refuseFault(const Call& call, const InterpolationFault& fault) {
    const Py_ssize_t interpolator = static_cast<Py_ssize_t>(fault.interpolator);
    const Py_ssize_t key = static_cast<Py_ssize_t>(fault.key);
    switch (fault.kind) {
        case InterpolationFault::Kind::None:
            return true;
        case InterpolationFault::Kind::TooFewKeys:
            if (call.shared) {
                PyErr_Format(PyExc_ValueError, kTooFewSharedKeys, key, call.kindName,
                             static_cast<Py_ssize_t>(fewestKeys(call.kind)));
            } else {
                PyErr_Format(PyExc_ValueError, kTooFewKeys, interpolator, key, call.kindName,
                             static_cast<Py_ssize_t>(fewestKeys(call.kind)));
            }
            return false;
        case InterpolationFault::Kind::UnorderedKey:
            if (call.shared) {
                PyErr_Format(PyExc_ValueError, kUnorderedSharedKey, key);
            } else {
                PyErr_Format(PyExc_ValueError, kUnorderedKey, interpolator, key);
            }
            return false;
        case InterpolationFault::Kind::RefusedRow:
            PyErr_Format(PyExc_ValueError, refusedRowError(call.kind), interpolator, key);
            return false;
    }
    return false;
}

// Inputs that share memory with the result are read from copies of them.
bool separateFromResult(Call& call, InterpolationJob& job, npy_intp resultRows) {
    // The result's size in bytes. Example: 3 interpolators of width 4 give 96 bytes. Each input is
    // tested on its own, and only one that overlaps is copied; offsets are tested only when given.
    const std::size_t bytes = static_cast<std::size_t>(resultRows * call.width) * sizeof(double);
    const auto shares = [&](const void* values, npy_intp count, std::size_t itemSize) {
        return kestrel_native::overlaps(job.out, bytes, values, static_cast<std::size_t>(count) * itemSize);
    };
    const npy_intp valueCount = PyArray_SIZE(viewOf(call.values));
    const npy_intp fractionCount = PyArray_SIZE(viewOf(call.fractions));
    return (!shares(job.keys, call.keyCount, sizeof(double)) ||
            kestrel_native::copyToScratch(call.keysCopy, job.keys, static_cast<std::size_t>(call.keyCount))) &&
           (!shares(job.values, valueCount, sizeof(double)) ||
            kestrel_native::copyToScratch(call.valuesCopy, job.values, static_cast<std::size_t>(valueCount))) &&
           (!shares(job.fractions, fractionCount, sizeof(double)) ||
            kestrel_native::copyToScratch(call.fractionsCopy, job.fractions, static_cast<std::size_t>(fractionCount))) &&
           (job.offsets == nullptr || !shares(job.offsets, call.offsets.count, sizeof(npy_intp)) ||
            kestrel_native::copyToScratch(call.offsetsCopy, job.offsets, static_cast<std::size_t>(call.offsets.count)));
}

}  // namespace

const char kInterpolateDoc[] =
    KESTREL_SIGNATURE("interpolate(kind, keys, values, fractions, offsets=None, out=None, rows=None)")
    "interpolate( kind, keys[], values[][], fractions, offsets=None, out=None, rows=None )\n"
    "Values of many keyframe interpolators, each at its fraction\n"
    "kind -- 'linear', 'step', 'orientation' (axis-angle x,y,z,a), 'quaternion' (x,y,z,w),\n"
    "        'cubic', 'cubicquaternion' (cubic, made unit length) or 'normal'\n"
    "keys -- every interpolator's keys (times) in one (K,) table, finite, not decreasing\n"
    "values -- with offsets, a (K, D) table, one row a key; without, a (K, P, D) table of\n"
    "          P interpolators sharing the keys; the cubic kinds hold three rows a key\n"
    "          (in-tangent, value, out-tangent)\n"
    "fractions -- one number for all, or one an interpolator\n"
    "offsets -- M + 1 integers: interpolator m has the keys offsets[m] to offsets[m+1] - 1\n"
    "out -- an (M, D) (or (P, D)) float64 array to fill, instead of a new one\n"
    "rows -- the interpolators to compute (indices or a mask), the other rows of out kept\n"
    "\n"
    "returns an (M, D) (or (P, D)) array: before the first key the first value,\n"
    "on a key and after the last its value (of keys given twice, the last's),\n"
    "between keys the kind's blend; a NaN fraction gives NaN.";

// Reads and cross-checks every argument, finds the first fault with the chosen kernel's checks,
// and only then takes out or makes the result, so an error leaves out untouched.
PyObject* interpolate(PyObject*, PyObject* args, PyObject* keywords) {
    Call call;
    if (!readCall(args, keywords, call)) {
        return nullptr;
    }
    InterpolationJob job = jobOf(call);
    const affinekit_kernels::Kernel& kernel = productKernel();
    // The key-order and direction checks come from the kernel chosen at import, the same one that
    // interpolates below.
    if (!refuseFault(call, firstFault(job, {kernel.keysOutOfOrder, kernel.directionsAccepted}))) {
        return nullptr;
    }
    OwnedRef result;
    // Supplies out, checked as an (interpolators, width) table, or a new one of that shape when
    // out is None.
    if (!valueTable(call.out, call.interpolators, call.width, result)) {
        return nullptr;
    }
    job.out = matrixData(result.get());
    // Must follow the line above, since overlap can only be judged once the result's memory is
    // known.
    if (!separateFromResult(call, job, call.interpolators)) {
        return nullptr;
    }
    // The threshold counts the selected rows, not all interpolators, so a small rows= selection
    // keeps the GIL.
    kestrel_native::runReleasingGil(job.count >= kReleaseGilRows, [&] { kernel.interpolate(job); });
    return result.release();
}

}  // namespace affinekit
