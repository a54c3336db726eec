// transformMatrix and transformMatrices: the full transform of a scene node
// (translation, rotation, scale, scale orientation, center), as 3-D scene
// formats define it, with its inverse; one node, or a table of them. The
// rotation is axis-angle, or a quaternion (orientation=, orientations=).
//
// In row vectors, with (T, T') the translation's pair, (C, C') the center's,
// (R, R') the rotation's, (S, S') the scale's and (O, O') the scale
// orientation's:
//     forward = C' . O' . S . O . R . C . T
//     inverse = T' . C' . R' . O' . S' . O . C
// a factor whose single function gives (None, None) left out, the products
// taken left to right by the product kernel.
#include "arguments.hpp"
#include "functions.hpp"
#include "kernels/matrices.hpp"
#include "kernels/node_chains.hpp"
#include "kernels/quaternions.hpp"
#include "results.hpp"

#include <cstring>

namespace affinekit {

namespace {

// Each format takes the field's or table's name for %s; the row forms also take the first refused
// row for %ld, so callers cast that row to long.
const char kZeroLengthAxisField[] = "Rotation around 0-length vector impossible (%s)";
const char kZeroLengthAxisFieldRow[] = "Rotation around 0-length vector impossible (%s, row %ld)";
const char kRefusedQuaternionField[] = "Quaternion must be four finite numbers, not all zero (%s)";
const char kRefusedQuaternionFieldRow[] = "Quaternion must be four finite numbers, not all zero (%s, row %ld)";
// Raised as TypeError when both the axis-angle and the quaternion form are passed, whether or not
// either value is valid.
const char kBothRotations[] = "transformMatrix takes rotation or orientation, not both";
const char kBothRotationTables[] = "transformMatrices takes rotations or orientations, not both";
// Raised by commonRowCount as a TypeError when none of the five tables is given.
const char kNoTable[] =
    "transformMatrices takes at least one table (translations, rotations or orientations, scales, scaleOrientations "
    "or centers)";
// The first given table's name and row count come first, then the name and count of the first
// table that differs from it.
const char kRowCountError[] = "%s has %ld rows and %s %ld: every table must have the same number of rows";

// ------------------------------------------------------------- one node

struct FieldArgument {
    // name is the keyword that nameArgumentError names; expected is the accepted form given in the
    // same message.
    const char* name;
    const char* expected;
};

const FieldArgument kTranslationField = {"translation", "a vector x,y,z of numbers, or None"};
const FieldArgument kRotationField = {"rotation", "a vector x,y,z,a of numbers, or None"};
const FieldArgument kScaleField = {"scale", "a vector x,y,z of numbers, or None"};
const FieldArgument kOrientationField = {"scaleOrientation", "a vector x,y,z,a of numbers, or None"};
const FieldArgument kCenterField = {"center", "a vector x,y,z of numbers, or None"};
// orientation is read into the same four-value slot as rotation, with kNoRotationQuaternion as its
// defaults in place of kRotDefaults.
const FieldArgument kQuaternionField = {"orientation", "a quaternion x,y,z,w of numbers, or None"};

// Reads one field as its single function reads its argument; None leaves
// the defaults. False with the error naming the field.
template <std::size_t K>
bool readField(PyObject* object, const FieldArgument& field, const std::array<double, K>& defaults,
               std::array<double, K>& components) {
    // Only a Failed read is an error; every other outcome of readVector counts as read.
    if (readVector(object, defaults, components) != VectorArgument::Failed) {
        return true;
    }
    // The error names the field and its expected form; false makes the caller return nullptr with
    // that error pending.
    kestrel_native::nameArgumentError(field.name, field.expected);
    return false;
}

// True, with a ValueError set, when Rotation::refuses the rotation; callers negate it inside &&
// chains, so a refusal stops further reading.
bool refusesRotation(const std::array<double, 4>& rotation, const char* name) {
    if (Rotation::refuses(rotation)) {
        PyErr_Format(PyExc_ValueError, kZeroLengthAxisField, name);
        return true;
    }
    return false;
}

// The quaternion counterpart: refusesQuaternion refuses a non-finite component or all four zero,
// for example (0, 0, 0, 0) or (1, NaN, 0, 0).
bool refusesQuaternionField(const Quaternion& q, const char* name) {
    if (refusesQuaternion(q)) {
        PyErr_Format(PyExc_ValueError, kRefusedQuaternionField, name);
        return true;
    }
    return false;
}

// The node's rotation: axis-angle (rotation) or a quaternion (orientation),
// not both; false with the error set.
bool readSpin(PyObject* rotation, PyObject* orientation, NodeFields& fields) {
    // Checked before either value is read, so passing both fails even when each value alone would
    // be accepted.
    if (rotation != Py_None && orientation != Py_None) {
        PyErr_SetString(PyExc_TypeError, kBothRotations);
        return false;
    }
    // With orientation None, the axis-angle path runs even when rotation is also None, and the
    // refusal test then sees kRotDefaults.
    if (orientation == Py_None) {
        return readField(rotation, kRotationField, kRotDefaults, fields.rotation) &&
               !refusesRotation(fields.rotation, kRotationField.name);
    }
    // The flag is set before reading, and the quaternion's x, y, z, w go into fields.rotation in
    // place of an axis-angle.
    fields.quaternion = true;
    return readField(orientation, kQuaternionField, kNoRotationQuaternion, fields.rotation) &&
           !refusesQuaternionField(fields.rotation, kQuaternionField.name);
}

// Order matches transformMatrix's objects[]: index 1 is rotation and index 5 is orientation, as
// its readSpin call expects.
const char* const kNodeKeywords[] = {"translation", "rotation", "scale",      "scaleOrientation",
                                     "center",      "orientation", nullptr};

// ---------------------------------------------------------- node tables

struct FieldTable {
    const char* name;
    const char* expected;
    // object starts as Py_None, so an omitted keyword leaves the table not given; readFieldTables
    // fills given and table.
    PyObject* object = Py_None;
    RowTable table;
    bool given = false;
};

// FieldIndex follows the keyword order and indexes both fields[] and, through nodeJob, job.fields,
// whose size the static_assert there ties to kFieldCount.
constexpr int kFieldTables = 5;
enum FieldIndex { kTranslations, kRotations, kScales, kOrientations, kCenters };

bool readFieldTables(FieldTable (&fields)[kFieldTables]) {
    for (FieldTable& field : fields) {
        // given is set before the read, so tables after a failing one keep given false.
        field.given = field.object != Py_None;
        if (field.given && !readRowTable(field.object, "transformMatrices", field.table)) {
            kestrel_native::nameArgumentError(field.name, field.expected);
            return false;
        }
    }
    return true;
}

// The number of rows every given table has; -1 with the error set when
// none is given or two differ.
npy_intp commonRowCount(const FieldTable (&fields)[kFieldTables]) {
    // first is the earliest given table in field order, and each later given table is compared
    // with it, for example "translations has 3 rows and scales 4".
    const FieldTable* first = nullptr;
    for (const FieldTable& field : fields) {
        if (!field.given) {
            continue;
        }
        if (first == nullptr) {
            first = &field;
        } else if (field.table.rows != first->table.rows) {
            PyErr_Format(PyExc_ValueError, kRowCountError, first->name, static_cast<long>(first->table.rows),
                         field.name, static_cast<long>(field.table.rows));
            return -1;
        }
    }
    if (first == nullptr) {
        PyErr_SetString(PyExc_TypeError, kNoTable);
        return -1;
    }
    return first->table.rows;
}

// The first selected row either rotation table refuses, naming the table
// (rotations, or the quaternions of orientations, before scaleOrientations
// on the same row); false with the error set.
bool refusesNoRow(const FieldTable (&fields)[kFieldTables], const kestrel_native::RowSelection& rows,
                  bool quaternions) {
    const FieldTable* refusing = nullptr;
    npy_intp firstRow = -1;
    // Both rotation tables are scanned in full, and the smaller refused row wins; on a tie the
    // strict < keeps rotations, which is checked first.
    for (const FieldIndex index : {kRotations, kOrientations}) {
        const FieldTable& field = fields[index];
        // Only the kRotations slot holds quaternions, because transformMatrices puts orientations
        // there; scaleOrientations is always tested as axis-angle.
        const bool ofQuaternions = quaternions && index == kRotations;
        const npy_intp row = !field.given     ? -1
                             : ofQuaternions ? firstRefusedRow<QuaternionRotation>(field.table, rows)
                                             : firstRefusedRow<Rotation>(field.table, rows);
        // Example: rotations refuse row 7 and scaleOrientations row 3; firstRow becomes 3 and
        // scaleOrientations is named.
        if (row >= 0 && (firstRow < 0 || row < firstRow)) {
            firstRow = row;
            refusing = &field;
        }
    }
    // True means no selected row is refused, matching the function's name.
    if (refusing == nullptr) {
        return true;
    }
    // The quaternion message applies only when the refusing table is the kRotations slot holding
    // orientations.
    const bool quaternionRow = quaternions && refusing == &fields[kRotations];
    PyErr_Format(PyExc_ValueError, quaternionRow ? kRefusedQuaternionFieldRow : kZeroLengthAxisFieldRow,
                 refusing->name, static_cast<long>(firstRow));
    return false;
}

// The node kernel's job: the tables given, the rows listed, the outputs
// (inverse null: the forward matrices alone).
affinekit_kernels::NodeJob nodeJob(const FieldTable (&fields)[kFieldTables], const kestrel_native::RowSelection& rows,
                                   bool quaternions, double* forward, double* inverse) {
    static_assert(kFieldTables == affinekit_kernels::NodeJob::kFieldCount, "one table a field");
    affinekit_kernels::NodeJob job;
    job.quaternions = quaternions;
    for (int i = 0; i < kFieldTables; ++i) {
        // A table that is not given goes into the job with null values.
        job.fields[i] = {fields[i].given ? fields[i].table.values : nullptr, fields[i].table.width};
    }
    // When every row is selected, the job gets a null rows list; otherwise it gets the selection's
    // list.
    job.rows = rows.all() ? nullptr : rows.list();
    job.forward = forward;
    job.inverse = inverse;
    return job;
}

// A table that shares memory with out is copied first, so that no row is
// overwritten before it is read.
bool copyTablesSharedWith(FieldTable (&fields)[kFieldTables], const double* forward, const double* inverse,
                          npy_intp rows) {
    const std::size_t outBytes = matrixBytes(rows);
    // inverseBytes is zero when there are no inverses, so the null inverse covers an empty range
    // in overlaps.
    const std::size_t inverseBytes = inverse != nullptr ? outBytes : 0;
    for (FieldTable& field : fields) {
        const std::size_t bytes = tableBytes(field.table);
        // A given table that overlaps either output is copied by copyValues; if the copy fails,
        // false is returned and the caller returns nullptr.
        if (field.given && (kestrel_native::overlaps(forward, outBytes, field.table.values, bytes) ||
                            kestrel_native::overlaps(inverse, inverseBytes, field.table.values, bytes)) &&
            !copyValues(field.table)) {
            return false;
        }
    }
    return true;
}

// Order matches the pointers passed to PyArg_ParseTupleAndKeywords: five tables, then out,
// inverses and rows, with orientations ninth.
const char* const kNodeTableKeywords[] = {"translations", "rotations", "scales", "scaleOrientations", "centers",
                                          "out",          "inverses",  "rows",   "orientations",      nullptr};

}  // namespace

const char kTransformMatrixDoc[] =
    KESTREL_SIGNATURE("transformMatrix(translation=None, rotation=None, scale=None, scaleOrientation=None, center=None, "
                      "orientation=None)")
    "transformMatrix( translation=None, rotation=None, scale=None, scaleOrientation=None, center=None,\n"
    "\torientation=None )\n"
    "The full transform of a scene node and its inverse\n"
    "translation -- x,y,z, read as transMatrix reads its argument\n"
    "rotation -- x,y,z,a (a in radians), read as rotMatrix reads its argument\n"
    "scale -- x,y,z, read as scaleMatrix reads its argument\n"
    "scaleOrientation -- x,y,z,a, the rotation the scale is applied in\n"
    "center -- x,y,z, the point that rotation and scale keep in place\n"
    "orientation -- x,y,z,w, the rotation as a quaternion (glTF's order), in place of rotation\n"
    "\n"
    "returns (forward, inverse), two 4x4 matrices: in row vectors,\n"
    "forward = C' O' S O R C T and inverse = T' C' R' O' S' O C, where each\n"
    "factor and its inverse (') is the single function's pair, a factor it\n"
    "gives (None, None) for left out; (None, None) when every factor is.";

PyObject* transformMatrix(PyObject*, PyObject* args, PyObject* keywords) {
    // Every slot starts as Py_None, so an omitted argument reads as its field's defaults.
    PyObject* objects[6] = {Py_None, Py_None, Py_None, Py_None, Py_None, Py_None};
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "|OOOOOO:transformMatrix", const_cast<char**>(kNodeKeywords),
                                     &objects[0], &objects[1], &objects[2], &objects[3], &objects[4], &objects[5])) {
        return nullptr;
    }
    NodeFields fields;
    // Fields are read in order and short-circuit on the first failure; the scaleOrientation
    // refusal is tested only after all five are read.
    if (!readField(objects[0], kTranslationField, kTransDefaults, fields.translation) ||
        !readSpin(objects[1], objects[5], fields) ||
        !readField(objects[2], kScaleField, kScaleDefaults, fields.scale) ||
        !readField(objects[3], kOrientationField, kRotDefaults, fields.scaleOrientation) ||
        !readField(objects[4], kCenterField, kTransDefaults, fields.center) ||
        refusesRotation(fields.scaleOrientation, kOrientationField.name)) {
        return nullptr;
    }
    MatrixValues forward, inverse;
    // false from nodeMatrices means every factor was left out, so the result is (None, None).
    if (!nodeMatrices(fields, productKernel().chain, forward.data(), inverse.data())) {
        return nonePair();
    }
    return matrixPair(forward, inverse);
}

const char kTransformMatricesDoc[] =
    KESTREL_SIGNATURE(
        "transformMatrices(translations=None, rotations=None, scales=None, scaleOrientations=None, centers=None, "
        "out=None, inverses=True, rows=None, orientations=None)")
    "transformMatrices( translations=None, rotations=None, scales=None, scaleOrientations=None, centers=None, out=None,\n"
    "\tinverses=True, rows=None, orientations=None )\n"
    "The full transforms of a table of scene nodes and their inverses\n"
    "translations -- one translation x,y,z a row, or None\n"
    "rotations -- one rotation x,y,z,a a row (a in radians), or None\n"
    "scales -- one set of scale factors x,y,z a row, or None\n"
    "scaleOrientations -- one rotation x,y,z,a a row, or None\n"
    "centers -- one center x,y,z a row, or None\n"
    "out -- a pair of (N, 4, 4) float64 arrays to fill, instead of new ones\n"
    "\t(the second None when inverses is false)\n"
    "inverses -- false to make the forward matrices alone\n"
    "rows -- the rows of out to compute (indices or a mask), the others kept\n"
    "orientations -- one quaternion x,y,z,w a row, in place of rotations, or None\n"
    "\n"
    "returns (forward, inverse), two (N, 4, 4) arrays whose matrix n is what\n"
    "transformMatrix gives for row n of each table given, the identity where\n"
    "it gives (None, None); every table given has the same N rows, read as\n"
    "the single functions' tables are, and at least one is given. inverse is\n"
    "None when inverses is false.";

PyObject* transformMatrices(PyObject*, PyObject* args, PyObject* keywords) {
    FieldTable fields[kFieldTables];
    // The names follow FieldIndex order; orientations replaces entry kRotations below when it is
    // given.
    const FieldArgument names[kFieldTables] = {
        {"translations", "a table of translations x,y,z (N x K) of numbers, or None"},
        {"rotations", "a table of rotations x,y,z,a (N x K) of numbers, or None"},
        {"scales", "a table of scale factors x,y,z (N x K) of numbers, or None"},
        {"scaleOrientations", "a table of rotations x,y,z,a (N x K) of numbers, or None"},
        {"centers", "a table of centers x,y,z (N x K) of numbers, or None"},
    };
    for (int i = 0; i < kFieldTables; ++i) {
        fields[i].name = names[i].name;
        fields[i].expected = names[i].expected;
    }
    PyObject* out = Py_None;
    PyObject* inversesObject = Py_True;
    PyObject* rowsObject = Py_None;
    PyObject* orientationsObject = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "|OOOOOOOOO:transformMatrices",
                                     const_cast<char**>(kNodeTableKeywords), &fields[0].object, &fields[1].object,
                                     &fields[2].object, &fields[3].object, &fields[4].object, &out, &inversesObject,
                                     &rowsObject, &orientationsObject)) {
        return nullptr;
    }
    // The quaternion path is chosen by whether orientations is passed at all, even when rotations
    // is None.
    const bool quaternions = orientationsObject != Py_None;
    if (quaternions && fields[kRotations].object != Py_None) {
        PyErr_SetString(PyExc_TypeError, kBothRotationTables);
        return nullptr;
    }
    if (quaternions) {
        // Renaming the slot makes read errors, refusals and row-count errors name orientations and
        // its quaternion form.
        fields[kRotations].object = orientationsObject;
        fields[kRotations].name = "orientations";
        fields[kRotations].expected = "a table of quaternions x,y,z,w (N x K) of numbers, or None";
    }
    // PyObject_IsTrue gives -1 with an exception set, which is why a negative result returns
    // nullptr.
    const int withInverses = PyObject_IsTrue(inversesObject);
    if (withInverses < 0 || !readFieldTables(fields)) {
        return nullptr;
    }
    const npy_intp count = commonRowCount(fields);
    kestrel_native::RowSelection rows;
    // count is checked first so that -1 is never passed to rows.read, and refusals are tested only
    // on the selected rows, before any output is allocated.
    if (count < 0 || !rows.read(rowsObject, count, out != Py_None) || !refusesNoRow(fields, rows, quaternions)) {
        return nullptr;
    }
    OwnedRef forward, inverse;
    // The last argument asks for forward matrices only when inverses is false.
    if (!matrixTables(out, count, forward, inverse, withInverses == 0)) {
        return nullptr;
    }
    double* const forwardData = matrixData(forward.get());
    double* const inverseData = withInverses != 0 ? matrixData(inverse.get()) : nullptr;
    // The copy is made after the outputs exist, since out may be memory that a given input table
    // also occupies.
    if (!copyTablesSharedWith(fields, forwardData, inverseData, count)) {
        return nullptr;
    }
    const affinekit_kernels::NodeJob job = nodeJob(fields, rows, quaternions, forwardData, inverseData);
    const affinekit_kernels::Kernel& kernel = productKernel();
    // The GIL is released only when at least kReleaseGilRows rows are selected; the kernel runs
    // positions 0 to rows.count() of the job's row list.
    kestrel_native::runReleasingGil(rows.count() >= kReleaseGilRows, [&] { kernel.nodes(job, 0, rows.count()); });
    return kestrel_native::pairOf(std::move(forward), std::move(inverse));
}

}  // namespace affinekit
