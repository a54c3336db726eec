// Eight consecutive rows of three or four doubles turned into columns, one
// register a column: both modules' AVX-512 kernels include this inside their
// own anonymous namespace, after KERNEL_TARGET, and read tables of points,
// box corners and node fields with it.

// Lane i of a permute index picks element i of the first source (0-7) or of
// the second (8-15).
KERNEL_TARGET inline __m512i laneIndices(long long e0, long long e1, long long e2, long long e3, long long e4,
                                         long long e5, long long e6, long long e7) {
    return _mm512_set_epi64(e7, e6, e5, e4, e3, e2, e1, e0);
}

// The first Columns columns (3, or 4 for rows of four) of the eight rows
// from rows on.
template <int Width, int Columns>
KERNEL_TARGET inline void columnsOfRows(const double* rows, __m512d* columns) {
    static_assert(Width == 3 || Width == 4, "rows of three or four");
    static_assert(Columns >= 3 && Columns <= Width, "at least the first three columns");
    if (Width == 3) {
        // 24 values in three registers: each column's first five or six
        // values come from the first two, the rest from the third.
        const __m512d r0 = _mm512_loadu_pd(rows), r1 = _mm512_loadu_pd(rows + 8), r2 = _mm512_loadu_pd(rows + 16);
        columns[0] = _mm512_permutex2var_pd(_mm512_permutex2var_pd(r0, laneIndices(0, 3, 6, 9, 12, 15, 0, 0), r1),
                                            laneIndices(0, 1, 2, 3, 4, 5, 10, 13), r2);
        columns[1] = _mm512_permutex2var_pd(_mm512_permutex2var_pd(r0, laneIndices(1, 4, 7, 10, 13, 0, 0, 0), r1),
                                            laneIndices(0, 1, 2, 3, 4, 8, 11, 14), r2);
        columns[2] = _mm512_permutex2var_pd(_mm512_permutex2var_pd(r0, laneIndices(2, 5, 8, 11, 14, 0, 0, 0), r1),
                                            laneIndices(0, 1, 2, 3, 4, 9, 12, 15), r2);
        return;
    }
    // Two rows a register: the first and second columns of four rows from
    // each pair of registers, the third and fourth likewise, then the
    // halves joined.
    const __m512d r0 = _mm512_loadu_pd(rows), r1 = _mm512_loadu_pd(rows + 8);
    const __m512d r2 = _mm512_loadu_pd(rows + 16), r3 = _mm512_loadu_pd(rows + 24);
    const __m512i xy = laneIndices(0, 4, 8, 12, 1, 5, 9, 13);
    const __m512i zw = laneIndices(2, 6, 10, 14, 3, 7, 11, 15);
    const __m512d xy0 = _mm512_permutex2var_pd(r0, xy, r1), xy1 = _mm512_permutex2var_pd(r2, xy, r3);
    const __m512d zw0 = _mm512_permutex2var_pd(r0, zw, r1), zw1 = _mm512_permutex2var_pd(r2, zw, r3);
    const __m512i lowHalves = laneIndices(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i highHalves = laneIndices(4, 5, 6, 7, 12, 13, 14, 15);
    columns[0] = _mm512_permutex2var_pd(xy0, lowHalves, xy1);
    columns[1] = _mm512_permutex2var_pd(xy0, highHalves, xy1);
    columns[2] = _mm512_permutex2var_pd(zw0, lowHalves, zw1);
    if (Columns == 4) {
        columns[3] = _mm512_permutex2var_pd(zw0, highHalves, zw1);
    }
}
