// The portable scalar kernel: the reference every SIMD kernel is held to.
#include "interpolation.hpp"
#include "products.hpp"

#include <cstring>

namespace affinekit_kernels {

namespace {

#define KERNEL_TARGET

struct ScalarProduct {
    // Each entry is summed in the parenthesised order that the SIMD kernels reproduce, into a
    // local buffer first.
    static void multiply(const double* a, const double* b, double* p) {
        double rows[kValues];
        for (int i = 0; i < 4; ++i) {
            const double* const r = a + 4 * i;
            for (int j = 0; j < 4; ++j) {
                rows[4 * i + j] = ((r[0] * b[j] + r[1] * b[4 + j]) + r[2] * b[8 + j]) + r[3] * b[12 + j];
            }
        }
        // Copying only at the end lets p be a or b. Written in place, p[4i+1] would read an r[0]
        // that p[4i] had just replaced.
        std::memcpy(p, rows, sizeof(rows));
    }
};

#include "product_body.hpp"

#undef KERNEL_TARGET

}  // namespace

// KERNEL_TARGET is empty, so the shared bodies are built for any target. Boxes, nodes,
// interpolation and the quaternion rows point at the reference functions directly.
const Kernel kScalarKernel = {"scalar", ScalarProduct::multiply, chainOf<ScalarProduct>, worldOf<ScalarProduct>,
                                referenceBoxes, parentsValidOf, referenceNodes, affinekit::interpolateRows,
                              affinekit::referenceKeysOutOfOrder, affinekit::referenceDirectionsAccepted,
                              affinekit::referenceQuaternionRows};

}  // namespace affinekit_kernels
