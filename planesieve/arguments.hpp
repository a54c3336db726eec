// What the functions of planesieve read and make alike: the plane table, the
// tolerance, and the intp verdict arrays (new, or given as out=).
#ifndef KESTREL_PLANESIEVE_ARGUMENTS_HPP
#define KESTREL_PLANESIEVE_ARGUMENTS_HPP

#include "../common/numpy_module.hpp"
#include "../common/scratch.hpp"
#include "../common/tables.hpp"

#include <cstring>

namespace planesieve {

using kestrel_native::OwnedRef;
using kestrel_native::Table;
using kestrel_native::TableArgument;

constexpr npy_intp kPlaneWidth = 4;

// planes: a table of rows of 4 (TypeError naming the width otherwise).
bool checkPlaneWidth(const Table& planes);
bool readPlanes(PyObject* object, TableArgument& planes);

// ValueError with nanMessage for a NaN tolerance.
bool isNumberTolerance(double tolerance, const char* nanMessage);

// The optional tolerance (null when not given: 0), read as the interpreter
// reads a float argument.
bool readTolerance(PyObject* object, const char* nanMessage, double& tolerance);

// Beyond this many point-plane tests a scan lets other interpreter threads
// run; the argument arrays stay referenced until the call returns.
constexpr npy_intp kReleaseGilTests = 10000;

template <typename Scan>
inline void scan(npy_intp tests, Scan work) {
    kestrel_native::runReleasingGil(tests > kReleaseGilTests, work);
}

bool overlapsTable(const npy_intp* verdicts, npy_intp count, const double* values, npy_intp valueCount);

// The result: out itself when it is a writeable, aligned, C-contiguous intp
// array of the given length, else a new one (out None); null with TypeError
// or ValueError for any other out, before anything is written.
OwnedRef verdictArray(PyObject* out, npy_intp count);

npy_intp* verdictData(PyObject* array);

// Writes the verdicts through fill(verdicts) into the result, or, when out
// shares memory with an input (a view of the same buffer), into scratch
// first (a copy of out, whose rows not listed keep their values), so that no
// input is overwritten while it is still being read. fill returns false
// with an error set; false, nothing written, with MemoryError set when
// there is no scratch.
template <typename Fill>
bool fillVerdicts(PyObject* result, npy_intp count, bool sharesInput, Fill fill) {
    if (!sharesInput) {
        return fill(verdictData(result));
    }
    kestrel_native::Scratch<npy_intp> scratch;
    if (!kestrel_native::allocateScratch(scratch, static_cast<std::size_t>(count))) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(npy_intp);
    std::memcpy(scratch.get(), verdictData(result), bytes);
    const bool filled = fill(scratch.get());
    std::memcpy(verdictData(result), scratch.get(), bytes);
    return filled;
}


}  // namespace planesieve

#endif
