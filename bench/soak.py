"""Soak: 10^6 calls of each function over its success and error paths, with
the resident memory before and after. A leak of one object per call would
show as tens of megabytes.

    python bench/soak.py [--calls N]
"""
from __future__ import print_function

import argparse
import gc
import timeit

import numpy

try:
    range_ = xrange  # a list of 10^6 ints would itself grow the resident size
except NameError:
    range_ = range

import affinekit
import planesieve

NAN = float('nan')
CUBE = numpy.array([[1, 0, 0, 1], [-1, 0, 0, 1], [0, 1, 0, 1], [0, -1, 0, 1],
                    [0, 0, 1, 1], [0, 0, -1, 1]], dtype=float)


class Refuses(object):
    def __float__(self):
        raise ArithmeticError('refused')


VECTORS = [
    [1.5, -2.0, 3.0, 0.5], (0.0, 0.0, 1.0, 2.0), numpy.array([0.3, -1.2, 2.5, 0.8]),
    numpy.arange(8.0)[::2], [1, 2, 3, 4], [True, 0.5, 1, 1], None, [], 5.0, [0.0, 0.0, 0.0, 0.0],
    [NAN, 1.0, 0.0, 1.0], [[1.0, 2.0]], ['x'], [Refuses()], [0.0, 0.0, 0.0, 1.0], numpy.ones((2, 4)),
]
TABLES = [
    (CUBE, [[0.0, 0.0, 2.0], [0.5, 0.5, 3.0]]), (CUBE.tolist(), numpy.zeros((8, 3))),
    (CUBE[::2], numpy.zeros((8, 4))), (numpy.zeros((0, 4)), numpy.zeros((0, 3))),
    (CUBE, numpy.zeros((8, 2))), (numpy.zeros((6, 3)), numpy.zeros((8, 3))),
    ([1.0, 0.0], numpy.zeros((8, 3))), (CUBE, [[0.0, 'x', 1.0]]), (CUBE,),
]


LOWS = numpy.random.RandomState(2).uniform(-2, 1.5, size=(64, 3))
HIGHS = LOWS + 0.5
OUT = numpy.zeros(64, dtype=numpy.intp)
BOXES = [
    (CUBE, LOWS, HIGHS), (CUBE.tolist(), LOWS[:3].tolist(), HIGHS[:3].tolist(), 0.5),
    (CUBE, LOWS, HIGHS, 0.0, OUT), (CUBE, LOWS, HIGHS, 0.0, OUT[:3]), (CUBE, LOWS, HIGHS[:3]),
    (CUBE, LOWS[:, :2], HIGHS), (CUBE, LOWS, HIGHS, NAN), (CUBE, LOWS),
]
POINT_TABLES = [
    (CUBE, numpy.stack([LOWS, HIGHS], axis=1)), (CUBE, numpy.zeros((64, 8, 3)), 0.0, OUT),
    (CUBE, numpy.zeros((2, 8, 2))), (CUBE, numpy.zeros((8, 3))), (CUBE, [[[0.0, 'x', 1.0]]]),
]


MATRIX_OUT = (numpy.zeros((64, 4, 4)), numpy.zeros((64, 4, 4)))
MATRIX_TABLES = [
    (numpy.hstack([LOWS, HIGHS[:, :1]]),), (LOWS[:3].tolist(),), (LOWS, MATRIX_OUT), (LOWS[:3], MATRIX_OUT),
    (numpy.zeros((2, 4)),), (None,), ([1.0, 2.0],), ([['x']],), (LOWS, (MATRIX_OUT[0], MATRIX_OUT[0])),
    (numpy.tile(LOWS, (32, 1)),),
]

QUATERNION_OUT = numpy.empty((len(LOWS), 4))
CONVERSIONS = [
    (numpy.hstack([LOWS, HIGHS[:, :1]]),), (LOWS[:3].tolist(),), (numpy.hstack([LOWS, HIGHS[:, :1]]), QUATERNION_OUT),
    (numpy.zeros((2, 4)),), (None,), ([1.0, 2.0],), ([['x']],), (LOWS, QUATERNION_OUT[:2]), (numpy.zeros((2, 3)),),
    (numpy.tile(numpy.hstack([LOWS, HIGHS[:, :1]]), (64, 1)),),
]

KEY_TIMES = numpy.tile([0.0, 0.5, 1.0], 8)
KEY_OFFSETS = numpy.arange(0, 25, 3)
KEY_ROTATIONS = numpy.hstack([LOWS, HIGHS[:, :1]])[:24]
INTERPOLATED = numpy.zeros((8, 4))
INTERPOLATIONS = [
    ('quaternion', KEY_TIMES, KEY_ROTATIONS, 0.25, KEY_OFFSETS), ('orientation', KEY_TIMES, KEY_ROTATIONS,
                                                                  numpy.linspace(0, 1, 8), KEY_OFFSETS, INTERPOLATED),
    ('linear', KEY_TIMES, KEY_ROTATIONS, 0.7, KEY_OFFSETS, INTERPOLATED, [1, 2]), ('normal', KEY_TIMES[:3],
                                                                                 LOWS[:3, None, :], 0.3),
    ('cubic', KEY_TIMES[:2], LOWS[:6].tolist(), 0.5, [0, 2]), ('spline', [0.0], [[0.0]], 0.0, [0, 1]),
    ('linear', [1.0, 0.0], [[0.0], [1.0]], 0.5, [0, 2]), ('quaternion', KEY_TIMES, KEY_ROTATIONS * 0, 0.5, KEY_OFFSETS),
    ('linear', KEY_TIMES, KEY_ROTATIONS, [0.5], KEY_OFFSETS), ('step', KEY_TIMES, KEY_ROTATIONS, 0.5, [0, 25]),
    ('step', 'x', KEY_ROTATIONS, 0.5), (None, KEY_TIMES, KEY_ROTATIONS, 0.5, KEY_OFFSETS, INTERPOLATED[:2]),
]

SPINS = numpy.hstack([HIGHS, LOWS[:, :1]])
NODE_FIELDS = [
    ([1.5, -2.0, 3.0], [0.0, 0.0, 1.0, 0.5], [2.0, 2.0, 2.0], [1.0, 0.0, 0.0, 0.3], [1.0, 1.0, 1.0]),
    (), (None, None, 5.0), (LOWS[0], SPINS[0]), (None, [0.0, 0.0, 0.0, 1.0]), (None, None, None, None, 'x'),
    ([[1.0]],), (1, 2, 3, 4, 5, 6),
]
NODE_TABLES = [
    (LOWS, SPINS, HIGHS, SPINS, LOWS), (LOWS[:3].tolist(), None, HIGHS[:3]), (LOWS, None, None, None, None, MATRIX_OUT),
    (), (LOWS, SPINS[:3]), (None, [[0.0, 0.0, 0.0, 1.0]]), (None, None, [['x']]), (LOWS, None, None, None, None, None),
]
NODES = affinekit.transformMatrices(LOWS, SPINS, HIGHS)
PARENTS = numpy.arange(64) // 2 - 1
WORLDS = [
    (PARENTS, NODES[0], NODES[1]), (PARENTS.tolist(), NODES[0]), (PARENTS, NODES[0], NODES[1], MATRIX_OUT),
    (PARENTS[::-1], NODES[0]), (PARENTS, NODES[0][:, :3]), (PARENTS.astype(float), NODES[0]),
    (PARENTS, NODES[0], NODES[1][:3]), (PARENTS, NODES[0], None, MATRIX_OUT),
]

# Large enough (128 KiB and more) that results come from the pool of freed blocks.
BIG_LOWS = numpy.tile(LOWS, (32, 1))
BIG_NODES = affinekit.transformMatrices(BIG_LOWS, inverses=False)[0]
BOX_OUT = (numpy.zeros((64, 3)), numpy.zeros((64, 3)))
BOX_TRANSFORMS = [
    (NODES[0], LOWS, HIGHS), (NODES[0][0].tolist(), LOWS[:3].tolist(), HIGHS[:3]), (NODES[0], LOWS, HIGHS, BOX_OUT),
    (BIG_NODES, BIG_LOWS, BIG_LOWS + 1), (NODES[0][:3], LOWS, HIGHS), ([['x']], LOWS, HIGHS),
    (NODES[0], LOWS[:, :2], HIGHS), (NODES[0], LOWS, HIGHS, (BOX_OUT[0], BOX_OUT[0])),
]
# rows=: indices, unsorted with repeats, a mask, and refused rows.
ROWS = [numpy.array([5, 1, 5, 60]), numpy.arange(64) % 3 == 0, [70], [1.5], [True]]
ROWS_CALLS = [(affinekit.transMatrices, lambda rows: ((LOWS,), dict(out=MATRIX_OUT, rows=rows))),
              (affinekit.transformMatrices, lambda rows: ((LOWS, SPINS), dict(out=MATRIX_OUT, rows=rows))),
              (affinekit.worldMatrices, lambda rows: ((PARENTS, NODES[0], NODES[1]), dict(out=MATRIX_OUT, rows=rows))),
              (affinekit.transformBoxes, lambda rows: ((NODES[0], LOWS, HIGHS), dict(out=BOX_OUT, rows=rows))),
              (planesieve.planeCullBoxes, lambda rows: ((CUBE, LOWS, HIGHS), dict(out=OUT, rows=rows))),
              (planesieve.planeCullMany, lambda rows: ((CUBE, numpy.zeros((64, 8, 3))), dict(out=OUT, rows=rows)))]
ROWS_SOAK = [(function, arguments(rows)) for function, arguments in ROWS_CALLS for rows in ROWS] + [
    (affinekit.transMatrices, ((LOWS,), dict(rows=[0])))]
SUBTREES = [(PARENTS, rows) for rows in ROWS] + [(PARENTS, None), (PARENTS[::-1], [0]),
                                                   (numpy.arange(40000) // 2 - 1, [1])]


def with_rows(function, arguments, keywords):
    return function(*arguments, **keywords)


PLANE_OUT = numpy.zeros((6, 4))
CAMERAS = [
    (NODES[0][0],), (NODES[0][1].tolist(), True, False), (NODES[0][2], 0, 1, PLANE_OUT), (NODES[0],),
    ([['x'] * 4] * 4,), (None,), (NODES[0][3], False, True, PLANE_OUT[:5]),
]

CAMERA_OUT = (numpy.zeros((4, 4)), numpy.zeros((4, 4)))
PERSPECTIVES = [
    (1.0, 1.5, 0.5, 100.0), (1.0, 1.5, 0.5, float('inf'), True), (1.0, 1.5, 0.5, 100.0, False, CAMERA_OUT),
    (0.0, 1.5, 0.5, 100.0), (1.0, 1.5, 0.5, NAN), ('x', 1.5, 0.5, 100.0), (1.0, 1.5, 0.5, 100.0, numpy.ones(2)),
    (1.0, 1.5, 0.5, 100.0, False, CAMERA_OUT[0]), (1.0, 1.5, 0.5),
]
ORTHOGRAPHICS = [
    (-4, 4, -3, 3, 0, 10), (-4, 4, -3, 3, 0, 10, True, CAMERA_OUT), (-4, -4, -3, 3, 0, 10),
    (-4, 4, -3, NAN, 0, 10), (-4, 4, -3, 3, 0, Refuses()), (-4, 4, -3, 3, 0, 10, False, (CAMERA_OUT[0],) * 2),
]
LOOK_ATS = [
    ([3, 4, 5], [0, 0, 0], [0, 1, 0]), (LOWS[0], HIGHS[0], LOWS[1], CAMERA_OUT), ([1, 2, 3], [1, 2, 3], [0, 1, 0]),
    ([0, 0, 0], [0, 5, 0], [0, 1, 0]), ([0, 0, NAN], [1, 0, 0], [0, 1, 0]), ([0, 0, 0], [1, 0], [0, 1, 0]),
    ([0, 0, 0], [1, 0, 0], 'up'), ([0, 0, 0], [1, 0, 0], [0, 1, 0], (CAMERA_OUT[0], None)),
]


def resident_kib():
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


def soak(function, argument_lists, calls):
    failures = 0
    count = len(argument_lists)
    for i in range_(calls):
        try:
            function(*argument_lists[i % count])
        except (TypeError, ValueError, IndexError, ArithmeticError):
            failures += 1
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--calls', type=int, default=10 ** 6)
    calls = parser.parse_args().calls
    plans = [(affinekit.transMatrix, [(v,) for v in VECTORS] + [(), (1, 2)]),
             (affinekit.scaleMatrix, [(v,) for v in VECTORS]),
             (affinekit.rotMatrix, [(v,) for v in VECTORS]),
             (planesieve.planeCull, TABLES + [(CUBE, CUBE[:, :3], 0.5), (CUBE, CUBE, NAN)]),
             (planesieve.planeCullBoxes, BOXES), (planesieve.planeCullMany, POINT_TABLES),
             (affinekit.transMatrices, MATRIX_TABLES), (affinekit.scaleMatrices, MATRIX_TABLES),
             (affinekit.rotMatrices, MATRIX_TABLES), (affinekit.transformMatrix, NODE_FIELDS),
             (affinekit.transformMatrices, NODE_TABLES), (affinekit.worldMatrices, WORLDS),
             (affinekit.transformBoxes, BOX_TRANSFORMS), (planesieve.frustumPlanes, CAMERAS),
             (affinekit.subtreeRows, SUBTREES), (affinekit.perspectiveMatrix, PERSPECTIVES),
             (affinekit.orthographicMatrix, ORTHOGRAPHICS), (affinekit.lookAtMatrix, LOOK_ATS),
             (affinekit.rotationsToQuaternions, CONVERSIONS), (affinekit.quaternionsToRotations, CONVERSIONS),
             (affinekit.interpolate, INTERPOLATIONS),
             (with_rows, [(function, arguments, keywords) for function, (arguments, keywords) in ROWS_SOAK])]
    for function, argument_lists in plans:  # warm every path and cache first
        soak(function, argument_lists, 10 * len(argument_lists))
    gc.collect()
    start_kib = resident_kib()
    print('resident at start: %d KiB' % start_kib)
    for function, argument_lists in plans:
        before = resident_kib()
        began = timeit.default_timer()
        failures = soak(function, argument_lists, calls)
        seconds = timeit.default_timer() - began
        gc.collect()
        print('%-18s %8d calls (%7d raised) in %5.1f s: resident %d -> %d KiB (%+d KiB)' % (
            function.__name__, calls, failures, seconds, before, resident_kib(),
            resident_kib() - before))
    print('resident at end: %d KiB (%+d KiB in all)' % (resident_kib(), resident_kib() - start_kib))


if __name__ == '__main__':
    main()
