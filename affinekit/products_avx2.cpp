// The AVX2 kernel: each row of the product in one register of four.
#include "products.hpp"

#if defined(__x86_64__)

#include <cstring>
#include <immintrin.h>

namespace affinekit_kernels {

namespace {

// Asks the compiler for AVX2 code in each function marked with it; it stays defined over the
// included bodies below, so they can be marked the same way.
#define KERNEL_TARGET __attribute__((target("avx2")))

struct Avx2Product {
    // p = a times b, all three row-major 4x4: row i of p is the sum over k of a[i][k] times b's
    // row k. For example, an a row of (1, 0, 0, 2) gives b's row 0 plus twice b's row 3.
    KERNEL_TARGET static void multiply(const double* a, const double* b, double* p) {
        const __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 4);
        const __m256d b2 = _mm256_loadu_pd(b + 8), b3 = _mm256_loadu_pd(b + 12);
        __m256d rows[4];
        for (int i = 0; i < 4; ++i) {
            const double* const r = a + 4 * i;
            rows[i] = _mm256_add_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_broadcast_sd(r), b0),
                                            _mm256_mul_pd(_mm256_broadcast_sd(r + 1), b1)),
                              _mm256_mul_pd(_mm256_broadcast_sd(r + 2), b2)),
                _mm256_mul_pd(_mm256_broadcast_sd(r + 3), b3));
        }
        // Nothing is stored until every row is in a register, so p may be the same memory as a or
        // b.
        for (int i = 0; i < 4; ++i) {
            _mm256_storeu_pd(p + 4 * i, rows[i]);
        }
    }
};

#include "box_lanes256.hpp"
#include "product_body.hpp"
#include "box_body.hpp"

#undef KERNEL_TARGET

}  // namespace

const Kernel kAvx2Kernel = {"avx2", Avx2Product::multiply, chainOf<Avx2Product>, worldOf<Avx2Product>,
                            boxesOf<Box256>, parentsValidOf, referenceNodes};

}  // namespace affinekit_kernels

#endif
