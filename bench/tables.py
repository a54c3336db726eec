"""Tables of transforms: transMatrices, scaleMatrices and rotMatrices against
a Python loop of the single call that copies each pair into a preallocated
buffer (as a caller must without them), the fastest plain numpy
formulation, and a floor (the two (N, 4, 4) arrays made and every entry
written, with one sin and one cos per row for rotations). In ns per row.
Then every function that returns tables, called again and again with new
results and with out= buffers reused: a new result of 128 KiB or more takes
a block a result freed before left (see the conventions).

    python bench/tables.py [--quick] [--markdown | --rst]
"""
from __future__ import division, print_function

import numpy

import affinekit
import planesieve
from run import best_ns, floor, describe_machine, parse_options, print_rows

SIZES = (10 ** 2, 10 ** 4, 10 ** 6)


def random_table(count, width, seed=2):
    random = numpy.random.RandomState(seed)
    table = random.uniform(-2.0, 2.0, size=(count, width))
    if width == 4:
        table[:, 3] = random.uniform(0.1, 3.0, size=count)
    return table


def loop_into_buffers(single, table, forward, inverse):
    for n, row in enumerate(table):
        pair = single(row)
        forward[n] = pair[0]
        inverse[n] = pair[1]


def identity_tables(count):
    tables = numpy.zeros((2, count, 4, 4))
    tables[:, :, [0, 1, 2, 3], [0, 1, 2, 3]] = 1.0
    return tables[0], tables[1]


def numpy_translations(table):
    forward, inverse = identity_tables(len(table))
    forward[:, 3, :3] = table[:, :3]
    inverse[:, 3, :3] = -table[:, :3]
    return forward, inverse


def numpy_scales(table):
    forward, inverse = identity_tables(len(table))
    diagonal = [0, 1, 2]
    forward[:, diagonal, diagonal] = table[:, :3]
    inverse[:, diagonal, diagonal] = 1.0 / numpy.where(table[:, :3] == 0, 1e-300, table[:, :3])
    return forward, inverse


def numpy_rotations(table):
    axis = table[:, :3] / numpy.sqrt((table[:, :3] ** 2).sum(axis=1))[:, None]
    x, y, z = axis.T
    c, s = numpy.cos(table[:, 3]), numpy.sin(table[:, 3])
    t = 1.0 - c
    forward, _ = identity_tables(len(table))
    forward[:, 0, :3] = numpy.stack([t * x * x + c, t * x * y + s * z, t * x * z - s * y], axis=1)
    forward[:, 1, :3] = numpy.stack([t * x * y - s * z, t * y * y + c, t * y * z + s * x], axis=1)
    forward[:, 2, :3] = numpy.stack([t * x * z + s * y, t * y * z - s * x, t * z * z + c], axis=1)
    return forward, numpy.ascontiguousarray(forward.transpose(0, 2, 1))


FUNCTIONS = [
    ('transMatrices', affinekit.transMatrices, affinekit.transMatrix, numpy_translations, 3, False),
    ('scaleMatrices', affinekit.scaleMatrices, affinekit.scaleMatrix, numpy_scales, 3, False),
    ('rotMatrices', affinekit.rotMatrices, affinekit.rotMatrix, numpy_rotations, 4, True),
]


def measure(options):
    timing = dict(sample_seconds=options.sample, repeat=options.repeat)
    rows = []
    for name, table_function, single, formulation, width, sin_cos in FUNCTIONS:
        for count in SIZES[:2] if options.quick else SIZES:
            table = random_table(count, width)
            out = (numpy.empty((count, 4, 4)), numpy.empty((count, 4, 4)))
            slow = dict(timing, repeat=1) if count >= 10 ** 5 else timing
            native = best_ns(table_function, (table,), **timing) / count
            reused = best_ns(lambda t: table_function(t, out=out), (table,), **timing) / count
            floor_ns = best_ns(floor().floorTables, (table, sin_cos), **timing) / count
            loop = best_ns(loop_into_buffers, (single, table, out[0], out[1]), **slow) / count
            formulated = best_ns(formulation, (table,), **timing) / count
            rows.append([name, '%d' % count, '%.1f' % native, '%.1f' % reused, '%.1f' % floor_ns,
                         '%.0f' % loop, '%.1f' % formulated, '%.2f' % (native / floor_ns),
                         '%.0f' % (loop / native), '%.1f' % (formulated / native)])
    return rows


HEADER = ['function', 'rows', 'new results ns', 'out= reused ns', 'floor ns', 'single-function loop ns',
          'numpy formulation ns', 'new/floor', 'loop/new', 'numpy/new']


def every_table_function(count):
    """name -> (call(out), out) for every function that returns tables."""
    random = numpy.random.RandomState(3)
    fields = random.uniform(-2, 2, (count, 4))
    translations = numpy.ascontiguousarray(fields[:, :3])
    lows = random.uniform(-2, 1, (count, 3))
    highs = lows + 1
    parents = numpy.arange(count) // 2 - 1
    matrices = affinekit.transformMatrices(translations, fields, highs)
    cube = numpy.array([[1, 0, 0, 1], [-1, 0, 0, 1], [0, 1, 0, 1], [0, -1, 0, 1], [0, 0, 1, 1], [0, 0, -1, 1.0]])
    corners = numpy.ascontiguousarray(numpy.stack([lows, highs], axis=1))
    pair = (numpy.empty((count, 4, 4)), numpy.empty((count, 4, 4)))
    boxes = (numpy.empty((count, 3)), numpy.empty((count, 3)))
    verdicts = numpy.empty(count, dtype=numpy.intp)
    return [
        ('transMatrices', lambda out: affinekit.transMatrices(fields, out=out), pair),
        ('scaleMatrices', lambda out: affinekit.scaleMatrices(highs, out=out), pair),
        ('rotMatrices', lambda out: affinekit.rotMatrices(fields, out=out), pair),
        ('transformMatrices', lambda out: affinekit.transformMatrices(translations, fields, highs, out=out), pair),
        ('worldMatrices', lambda out: affinekit.worldMatrices(parents, matrices[0], matrices[1], out=out), pair),
        ('transformBoxes', lambda out: affinekit.transformBoxes(matrices[0], lows, highs, out=out), boxes),
        ('planeCullBoxes', lambda out: planesieve.planeCullBoxes(cube, lows, highs, out=out), verdicts),
        ('planeCullMany', lambda out: planesieve.planeCullMany(cube, corners, out=out), verdicts),
    ]


def measure_results(options):
    timing = dict(sample_seconds=options.sample, repeat=options.repeat)
    rows = []
    for count in (10 ** 4,) if options.quick else (10 ** 4, 10 ** 6):
        for name, call, out in every_table_function(count):
            new = best_ns(call, (None,), **timing) / count
            reused = best_ns(call, (out,), **timing) / count
            rows.append([name, '%d' % count, '%.2f' % new, '%.2f' % reused, '%.2f' % (new / reused)])
    return rows


RESULTS_HEADER = ['function', 'rows', 'new results ns', 'out= reused ns', 'new/out=']


def main():
    options = parse_options(__doc__, 'short samples, no 10^6 rows')
    print(describe_machine())
    print('ns per row, best of %d samples; out= reuses one pair of buffers' % options.repeat)
    print()
    print_rows(HEADER, measure(options), options.style)
    print()
    print('every function that returns tables, new results against out= reused:')
    print()
    print_rows(RESULTS_HEADER, measure_results(options), options.style)


if __name__ == '__main__':
    main()
