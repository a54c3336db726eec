// The body every product kernel shares, written over M, whose multiply(a, b,
// p) forms p = a . b with every row in registers before p is written (so p
// may be a or b). Included by each kernel file inside its own anonymous
// namespace, after KERNEL_TARGET and M are defined.

KERNEL_TARGET inline void copyMatrix(const double* from, double* to) {
    if (from != to) {
        std::memcpy(to, from, kValues * sizeof(double));
    }
}

template <class M>
KERNEL_TARGET void chainOf(const double* const* factors, int count, double* out) {
    if (count == 1) {
        copyMatrix(factors[0], out);
        return;
    }
    M::multiply(factors[0], factors[1], out);
    for (int k = 2; k < count; ++k) {
        M::multiply(out, factors[k], out);
    }
}

// -1 <= parent < n exactly when parent + 1, unsigned, is at most n: one
// comparison a row, which the compiler vectorises for the kernel's target.
KERNEL_TARGET inline bool parentsValidOf(const Index* parents, Index count) {
    std::uint64_t refused = 0;
    for (Index n = 0; n < count; ++n) {
        refused |= static_cast<std::uint64_t>(parents[n]) + 1 > static_cast<std::uint64_t>(n);
    }
    return refused == 0;
}

// Listed rows lie apart in tables larger than the caches: the lines of a
// row this many ahead (its matrices, its parent's world matrices) are asked
// for meanwhile, so that their loads overlap.
constexpr Index kRowsAhead = 8;

// ForWriting: 1 for a matrix about to be written, 0 for one to be read.
template <int ForWriting>
KERNEL_TARGET inline void prefetchMatrix(const double* matrix) {
    __builtin_prefetch(matrix, ForWriting);
    __builtin_prefetch(matrix + kValues / 2, ForWriting);
}

KERNEL_TARGET inline void prefetchWorldRow(const WorldJob& job, Index n) {
    const Index parent = job.parents[n];
    prefetchMatrix<0>(job.forwards + n * kValues);
    prefetchMatrix<1>(job.world + n * kValues);
    if (parent >= 0) {
        prefetchMatrix<0>(job.world + parent * kValues);
    }
    if (job.inverses != nullptr) {
        prefetchMatrix<0>(job.inverses + n * kValues);
        prefetchMatrix<1>(job.worldInverse + n * kValues);
        if (parent >= 0) {
            prefetchMatrix<0>(job.worldInverse + parent * kValues);
        }
    }
}

template <class M>
KERNEL_TARGET void worldOf(const WorldJob& job) {
    const Index rowCount = job.rows == nullptr ? job.count : job.rowCount;
    for (Index k = 0; k < rowCount; ++k) {
        const Index n = job.rows == nullptr ? k : job.rows[k];
        if (job.rows != nullptr && k + kRowsAhead < rowCount) {
            prefetchWorldRow(job, job.rows[k + kRowsAhead]);
        }
        const Index parent = job.parents[n];
        const double* const forward = job.forwards + n * kValues;
        double* const world = job.world + n * kValues;
        if (parent < 0) {
            copyMatrix(forward, world);
        } else {
            M::multiply(forward, job.world + parent * kValues, world);
        }
        if (job.inverses == nullptr) {
            continue;
        }
        const double* const inverse = job.inverses + n * kValues;
        double* const worldInverse = job.worldInverse + n * kValues;
        if (parent < 0) {
            copyMatrix(inverse, worldInverse);
        } else {
            M::multiply(job.worldInverse + parent * kValues, inverse, worldInverse);
        }
    }
}
