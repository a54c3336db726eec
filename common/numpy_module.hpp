// The frame both extension modules share: the interpreter and numpy headers,
// the exported entry point, module creation with numpy's API attached, and
// the conversion of an argument to a contiguous double array.
#ifndef KESTREL_NATIVE_NUMPY_MODULE_HPP
#define KESTREL_NATIVE_NUMPY_MODULE_HPP

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
// Every file of a module shares one table of numpy's API (hidden, like every
// symbol but the entry point); the file that defines the module says so
// with KESTREL_MODULE_FILE, and fills the table at import.
#define PY_ARRAY_UNIQUE_SYMBOL kestrel_native_ARRAY_API
#ifndef KESTREL_MODULE_FILE
#define NO_IMPORT_ARRAY
#endif
#include <Python.h>
#include <numpy/arrayobject.h>

#include "owned_ref.hpp"
#include "kernels/scratch.hpp"

#include <algorithm>
#include <cstdio>

// Defines the module's entry point, its only exported symbol (everything else
// is built with hidden visibility): PyInit_<name> on Python 3, init<name> on
// Python 2. The module has no docstring.
// KESTREL_DEFINE_MODULE_WITH_SETUP also runs setup(module) once numpy is
// attached; when it returns false (with an error set) the import fails.
// The entry point is exported: on Windows by dllexport (a DLL exports
// nothing else), elsewhere by default visibility.
#if defined(_WIN32)
#define KESTREL_ENTRY_POINT __declspec(dllexport)
#else
#define KESTREL_ENTRY_POINT __attribute__((visibility("default")))
#endif
#if PY_MAJOR_VERSION >= 3
#define KESTREL_DEFINE_MODULE_WITH_SETUP(name, methods, setup)                                 \
    static PyModuleDef name##Definition = {                                                    \
        PyModuleDef_HEAD_INIT, #name, nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr}; \
    extern "C" KESTREL_ENTRY_POINT PyObject* PyInit_##name() {                                 \
        return kestrel_native::createModule(&name##Definition, setup);                        \
    }
#else
#define KESTREL_DEFINE_MODULE_WITH_SETUP(name, methods, setup)                                 \
    extern "C" KESTREL_ENTRY_POINT void init##name() {                                        \
        kestrel_native::createModule(#name, methods, setup);                                   \
    }
#endif
#define KESTREL_DEFINE_MODULE(name, methods) KESTREL_DEFINE_MODULE_WITH_SETUP(name, methods, nullptr)

// A docstring's text signature, which Python 3 takes off __doc__ for
// inspect.signature and help(); Python 2 has no such thing. The docstring
// that follows keeps its own layout either way.
#if PY_MAJOR_VERSION >= 3
#define KESTREL_SIGNATURE(signature) signature "\n--\n\n"
#else
#define KESTREL_SIGNATURE(signature) ""
#endif

namespace kestrel_native {

#ifdef KESTREL_MODULE_FILE

const char kNumpyImportFailed[] = "numpy.core.multiarray failed to import";

// numpy's import step (import_array) with its standard failure handling: the
// pending error printed, ImportError raised. Written out rather than taken
// from the macro so that the message is the same with every numpy.
static inline bool attachNumpy() {
    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, kNumpyImportFailed);
        return false;
    }
    return true;
}

using ModuleSetup = bool (*)(PyObject* module);

// Every module carries the distribution's version (the build passes it).
static inline bool addVersion(PyObject* module) {
    return PyModule_AddStringConstant(module, "__version__", KESTREL_VERSION) == 0;
}

#if PY_MAJOR_VERSION >= 3

static inline PyObject* createModule(PyModuleDef* definition, ModuleSetup setup) {
    PyObject* const module = PyModule_Create(definition);
    if (module == nullptr) {
        return nullptr;
    }
    if (!attachNumpy() || !addVersion(module) || (setup != nullptr && !setup(module))) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

#else

// The interpreter API version the modules are written against (Python 2.6+).
constexpr int kPythonApiVersion = 1013;

// Creates the module and binds numpy's array API; on failure the import fails
// with the error set.
static inline void createModule(const char* name, PyMethodDef* methods, ModuleSetup setup) {
    PyObject* const module = Py_InitModule4(name, methods, nullptr, nullptr, kPythonApiVersion);
    if (module != nullptr && attachNumpy() && addVersion(module) && setup != nullptr) {
        setup(module);
    }
}

#endif
#endif

#if PY_MAJOR_VERSION >= 3
static inline PyObject* newInt(long value) { return PyLong_FromLong(value); }
static inline PyObject* newString(const char* text) { return PyUnicode_FromString(text); }
static inline PyObject* newIndex(Py_ssize_t value) { return PyLong_FromSsize_t(value); }
#else
static inline PyObject* newInt(long value) { return PyInt_FromLong(value); }
static inline PyObject* newString(const char* text) { return PyString_FromString(text); }
static inline PyObject* newIndex(Py_ssize_t value) { return PyInt_FromSsize_t(value); }
#endif

// numpy's contiguous conversion: aligned, writeable, C-ordered doubles in a
// base-class array, the same object when it already is one.
static inline OwnedRef toDoubleArray(PyObject* object, int minDepth, int maxDepth) {
    return OwnedRef(PyArray_ContiguousFromObject(object, NPY_DOUBLE, minDepth, maxDepth));
}

static inline PyArrayObject* asArray(PyObject* array) {
    return reinterpret_cast<PyArrayObject*>(array);
}

static inline const double* doubleData(PyObject* array) {
    return static_cast<const double*>(PyArray_DATA(asArray(array)));
}

// ------------------------------------------------------------ fast reads
//
// The readers below skip numpy's conversion only where its outcome is
// certain: the same doubles, no exception, and no reference left changed.
// Anything they do not recognise goes through toDoubleArray.

// An array numpy's contiguous conversion would hand back as it is: exactly
// the base class, native-endian doubles, C-contiguous, aligned, writeable.
static inline bool isReadyDoubleArray(PyObject* object, int dimensions) {
    if (!PyArray_CheckExact(object)) {
        return false;
    }
    PyArrayObject* const array = asArray(object);
    return PyArray_NDIM(array) == dimensions && PyArray_TYPE(array) == NPY_DOUBLE &&
           PyArray_ISNOTSWAPPED(array) && PyArray_ISCARRAY(array);
}

// An exact list or tuple, whose items can be read in place.
static inline bool isPlainSequence(PyObject* object) {
    return PyList_CheckExact(object) || PyTuple_CheckExact(object);
}

// An exact float or exact int, read as numpy's double conversion reads it
// (float() of the item). Subclasses such as bool, and ints beyond a C long
// (whose conversion numpy may refuse), are left to numpy.
static inline bool readPlainNumber(PyObject* item, double& value) {
    if (PyFloat_CheckExact(item)) {
        value = PyFloat_AS_DOUBLE(item);
        return true;
    }
#if PY_MAJOR_VERSION >= 3
    if (PyLong_CheckExact(item)) {
        int overflow = 0;
        const long whole = PyLong_AsLongAndOverflow(item, &overflow);
        if (overflow != 0) {
            return false;
        }
        value = static_cast<double>(whole);
        return true;
    }
#else
    if (PyInt_CheckExact(item)) {
        value = static_cast<double>(PyInt_AS_LONG(item));
        return true;
    }
#endif
    return false;
}

// A non-empty exact list or tuple whose first row is an exact list or tuple
// of non-zero width: the start of a table the direct reader may take
// (readPlainRows checks the rest).
static inline bool plainRowsShape(PyObject* object, Py_ssize_t& rowCount, Py_ssize_t& width) {
    if (!isPlainSequence(object)) {
        return false;
    }
    rowCount = PySequence_Fast_GET_SIZE(object);
    if (rowCount == 0) {
        return false;
    }
    PyObject* const first = PySequence_Fast_ITEMS(object)[0];
    if (!isPlainSequence(first)) {
        return false;
    }
    width = PySequence_Fast_GET_SIZE(first);
    return width != 0;
}

// The values of rows that are all exact lists or tuples of the given width
// holding exact floats and ints, row after row: exactly the nested sequences
// numpy turns into a two-dimensional double array without fail. False
// (values partly written) for anything else.
// One row: an exact list or tuple of width exact floats and ints.
static inline bool readPlainRow(PyObject* row, Py_ssize_t width, double* values) {
    if (!isPlainSequence(row) || PySequence_Fast_GET_SIZE(row) != width) {
        return false;
    }
    PyObject** const items = PySequence_Fast_ITEMS(row);
    for (Py_ssize_t j = 0; j < width; ++j) {
        if (!readPlainNumber(items[j], values[j])) {
            return false;
        }
    }
    return true;
}

static inline bool readPlainRows(PyObject* object, Py_ssize_t rowCount, Py_ssize_t width, double* values) {
    PyObject** const rows = PySequence_Fast_ITEMS(object);
    for (Py_ssize_t i = 0; i < rowCount; ++i, values += width) {
        if (!readPlainRow(rows[i], width, values)) {
            return false;
        }
    }
    return true;
}

// Whether two byte ranges share memory: an out= array that is a view of an
// argument's buffer must not be written while the argument is still read.
static inline bool overlaps(const void* first, std::size_t firstBytes, const void* second,
                            std::size_t secondBytes) {
    const char* const a = static_cast<const char*>(first);
    const char* const b = static_cast<const char*>(second);
    return a < b + secondBytes && b < a + firstBytes;
}

// Runs work, letting other interpreter threads run meanwhile when it is long;
// the caller keeps every array work reads or writes referenced throughout.
template <typename Work>
void runReleasingGil(bool isLong, Work work) {
    if (!isLong) {
        work();
        return;
    }
    Py_BEGIN_ALLOW_THREADS
    work();
    Py_END_ALLOW_THREADS
}

// The shape of an array, as Python prints a tuple (cut short, should an
// array of very many dimensions not fit). A fixed buffer rather than a
// std::string, whose reference counting would tie the modules to a newer C
// library than manylinux2014's.
struct ShapeText {
    char text[256];
    const char* c_str() const { return text; }
};

static inline ShapeText shapeText(PyArrayObject* view) {
    ShapeText shape;
    std::size_t used = static_cast<std::size_t>(std::snprintf(shape.text, sizeof(shape.text), "("));
    for (int d = 0; d < PyArray_NDIM(view) && used < sizeof(shape.text); ++d) {
        const int written = std::snprintf(shape.text + used, sizeof(shape.text) - used, "%s%ld", d == 0 ? "" : ", ",
                                          static_cast<long>(PyArray_DIM(view, d)));
        used += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    if (used < sizeof(shape.text)) {
        std::snprintf(shape.text + used, sizeof(shape.text) - used, PyArray_NDIM(view) == 1 ? ",)" : ")");
    }
    return shape;
}

// numpy's conversion errors do not say which argument failed. This puts the
// argument's name and what it had to be in front of a pending TypeError or
// ValueError's message, keeping its type; any other error passes unchanged.
static inline void nameArgumentError(const char* name, const char* expected) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) {
        return;
    }
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    const OwnedRef ownedType(type), ownedValue(value), ownedTraceback(traceback);
    const OwnedRef text(value != nullptr ? PyObject_Str(value) : nullptr);
#if PY_MAJOR_VERSION >= 3
    const char* const message = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
#else
    const char* const message = text ? PyString_AsString(text.get()) : nullptr;
#endif
    if (message == nullptr) {
        PyErr_Clear();
        PyErr_Format(type, "%s must be %s", name, expected);
        return;
    }
    PyErr_Format(type, "%s must be %s (%s)", name, expected, message);
}

// Scratch storage for count values; false with MemoryError set.
template <class T>
bool allocateScratch(Scratch<T>& scratch, std::size_t count) {
    if (scratch.allocate(count)) {
        return true;
    }
    PyErr_NoMemory();
    return false;
}

// Points values at a scratch copy of their count values (an input an
// output shares memory with); false with MemoryError set, values unchanged.
template <class T>
bool copyToScratch(Scratch<T>& scratch, const T*& values, std::size_t count) {
    if (!allocateScratch(scratch, count)) {
        return false;
    }
    std::copy_n(values, count, scratch.get());
    values = scratch.get();
    return true;
}

// A number argument, read as the interpreter reads a float argument; false
// with the error named (the argument, a number, the interpreter's message).
static inline bool readNumber(PyObject* object, const char* name, double& value) {
    value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
        nameArgumentError(name, "a number");
        return false;
    }
    return true;
}

// A flag is any object's truth; an object that has none (an array of
// several values, say) is an error that names the flag.
static inline bool readFlag(PyObject* object, const char* name, int& value) {
    value = PyObject_IsTrue(object);
    if (value < 0) {
        nameArgumentError(name, "true or false");
        return false;
    }
    return true;
}

// A number as Python's repr writes it, for an error message.
struct NumberText {
    char text[40];
    const char* c_str() const { return text; }
};

static inline NumberText numberText(double value) {
    NumberText number;
    char* const written = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    std::snprintf(number.text, sizeof(number.text), "%s", written != nullptr ? written : "?");
    PyMem_Free(written);
    return number;
}

// ---------------------------------------------------------------- results

static inline OwnedRef newReference(PyObject* borrowed) {
    Py_INCREF(borrowed);
    return OwnedRef(borrowed);
}

// A new 2-tuple that takes over both references; fails if either is null or
// the tuple cannot be made, and then nothing is left held.
static inline PyObject* pairOf(OwnedRef first, OwnedRef second) {
    if (!first || !second) {
        return nullptr;
    }
    PyObject* const pair = PyTuple_New(2);
    if (pair == nullptr) {
        return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, first.release());
    PyTuple_SET_ITEM(pair, 1, second.release());
    return pair;
}

}  // namespace kestrel_native

#endif
