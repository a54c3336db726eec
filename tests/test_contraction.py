"""Inputs whose results change when a product and a sum are fused into one
multiply-add, for every function that computes with products: the build
passes -ffp-contract=off, and these pin that nothing is fused (GCC fuses by
default on aarch64, and on x86-64 wherever FMA is enabled).

With KESTREL_CONTRACTED=1 the tests run against a build made to fuse
(KESTREL_FP_CONTRACT=fast; make check-contraction, make check-aarch64) and
pass only when every function gives at least one of its pinned inputs a
result other than the unfused one: that is, when these tests catch the fault.

translation and scale matrices multiply nothing (a negation, a division),
and the camera's projections add no product to anything, so no fusing can
change them.
"""
import os
import struct

import numpy
import pytest

import affinekit
import oracle
import planesieve

pytestmark = pytest.mark.kernels

CONTRACTED = bool(os.environ.get('KESTREL_CONTRACTED'))

# a*x + b*y is 0 in doubles, each product rounded on its own: a*x = 1 -
# 2**-60 rounds up to 1, b*y = -(1 + 2**-54 + 2**-80) rounds up to -1. Fused
# either way round, the sum keeps the other product's rounding error: -2**-60
# or -(2**-54 + 2**-80), below 0. A point on the plane becomes one outside it.
A, X = 1.0 + 2.0 ** -30, 1.0 - 2.0 ** -30
B, Y = -(1.0 + 2.0 ** -27), 1.0 - 2.0 ** -27 + 2.0 ** -53
assert A * X + B * Y == 0.0
PLANE = [A, B, 0.0, 0.0]
POINT = [X, Y, 0.0]

# Found by comparing builds that fuse (GCC 12 on x86-64 with FMA, and on
# aarch64) with the unfused statement: entries such as t*x*y + s*z.
ROTATIONS = [[-0.331911981189704, 0.8812979737686324, -1.9995425007306205, -0.7906697094726409],
             [-0.9202884329398957, 1.5835448727842674, -0.28763524051482037, 1.8593601885935422]]
CAMERA = [[1.7783790239632533, 0.3462201620079717, 1.613607661151534, -1.45010118341505],
          [-1.4428946109969658, 1.2295651548380953, -0.4092926520578657, -1.338583211532269],
          [1.7100343215841356, -0.6089365610179738, 1.0032484125446222, 0.9039919414018058],
          [1.5332243648232393, 0.49468882822243554, 1.0037697361093487, -0.6044066320886299]]
# eye, target, up: cross products, dot products and lengths.
LOOK_ATS = [[[0.4916067795588077, 0.9671479570429176, 1.1807742622627866],
             [1.7698011351082013, 0.9595942989597228, 1.689299986661668],
             [-1.883979086865541, -0.1375093824875786, 1.7734268679932548]],
            [[0.5958982125476968, 1.6036019670024908, -1.5471761413874225],
             [-0.12372380887134504, -1.0137086695206787, 0.1750434369437217],
             [0.29576475171240313, -1.9475432416443912, -1.1330807981446074]]]

# Conversions between axis-angle and quaternions: the length of the axis,
# and of the quaternion's vector part.
QUATERNION_ROTATIONS = [[-0.5295294997294002, -1.3238847576369905, 1.1754896265392283, 1.3321496343377097],
                        [-1.4203221523819582, 1.718420457400978, 1.8242330561931484, 1.8637235867972666]]
QUATERNIONS = [[-0.14135976204055423, 0.39476168081792284, -0.9551676627259518, 0.4844329139504051],
               [-1.6005323753177105, -1.1407815015824556, -0.7000435416261448, 1.7239211201688773]]


def interpolation_cases(kind, count=40):
    """count interpolators of two keys at random times and values, each at a
    fraction between them: every blend sums products."""
    state = numpy.random.RandomState(len(kind))
    width = oracle.KIND_COLUMNS.get(kind, 3)
    keys = numpy.sort(state.uniform(-2, 2, (count, 2)), axis=1).ravel()
    rows_per_interpolator = 6 if kind in oracle.CUBIC_KINDS else 2
    values = state.uniform(-2, 2, (count * rows_per_interpolator, width))
    fractions = keys[0::2] + state.uniform(0, 1, count) * (keys[1::2] - keys[0::2])
    result = affinekit.interpolate(kind, keys, values, fractions, numpy.arange(0, 2 * count + 1, 2))
    expected = [oracle.interpolated(kind, keys[2 * m:2 * m + 2].tolist(),
                                    values[rows_per_interpolator * m:rows_per_interpolator * (m + 1)].tolist(),
                                    fractions[m]) for m in range(count)]
    return list(zip([tuple(row) for row in result], [tuple(row) for row in expected]))


def cancelling_matrices():
    """Two matrices whose product's entry (0, 0) is a*x + b*y: A's row 0
    (a, b, 0, 0), B's column 0 (x, y, 0, 0), the rest the identity's."""
    first, second = numpy.eye(4), numpy.eye(4)
    first[0, :2] = A, B
    second[:2, 0] = X, Y
    return first, second


def bits(values):
    return [struct.pack('<d', value) for value in numpy.ravel(numpy.asarray(values, dtype=float)).tolist()]


def same(actual, expected):
    """Equal to the bit, any NaN matching any NaN."""
    actual, expected = numpy.ravel(numpy.asarray(actual, float)), numpy.ravel(numpy.asarray(expected, float))
    if actual.shape != expected.shape:
        return False
    both_nan = numpy.isnan(actual) & numpy.isnan(expected)
    return all(n or a == e for n, a, e in zip(both_nan.tolist(), bits(actual), bits(expected)))


def rotation_cases():
    return [(affinekit.rotMatrix(r), oracle.rot_matrix(r)) for r in ROTATIONS]


def rotation_table_cases():
    return [(affinekit.rotMatrices(ROTATIONS), tuple(zip(*[oracle.rot_matrix(r) for r in ROTATIONS])))]


def node_cases():
    return [(affinekit.transformMatrix(translation=[1.0, 2.0, 3.0], rotation=r, scale=[2.0, 0.5, 3.0]),
             oracle.transform_matrix(translation=[1.0, 2.0, 3.0], rotation=r, scale=[2.0, 0.5, 3.0]))
            for r in ROTATIONS]


def node_table_cases():
    actual = affinekit.transformMatrices(rotations=ROTATIONS, scales=[[2.0, 0.5, 3.0]] * len(ROTATIONS))
    expected = [oracle.transform_matrix(rotation=r, scale=[2.0, 0.5, 3.0]) for r in ROTATIONS]
    return [(actual, tuple(zip(*expected)))]


def quaternion_node_cases():
    """Random quaternions as the only factor, a table long enough for every
    kernel's blocks: entries such as x*ys + w*zs."""
    quaternions = numpy.random.RandomState(3).uniform(-1, 1, (24, 4))
    forward, inverse = affinekit.transformMatrices(orientations=quaternions)
    expected = [oracle.quaternion_matrix(list(q)) for q in quaternions]
    return [((forward[n], inverse[n]), (numpy.reshape(pair[0], (4, 4)), numpy.reshape(pair[1], (4, 4))))
            for n, pair in enumerate(expected)]


def world_cases():
    first, second = cancelling_matrices()
    forwards = numpy.array([second, first])       # world[1] = first . second
    inverses = numpy.array([first, second])       # worldInverse[1] = first . second
    expected = oracle.world_matrices([-1, 0], [m.ravel().tolist() for m in forwards],
                                     [m.ravel().tolist() for m in inverses])
    return [(affinekit.worldMatrices([-1, 0], forwards, inverses), expected)]


def box_cases():
    """A box taken corner by corner (coordinate 1 meets +inf and -inf), whose
    coordinate 0 is a*x + b*y at its one corner."""
    matrix = numpy.eye(4)
    matrix[:2, 0] = A, B
    matrix[:2, 1] = numpy.inf, -numpy.inf
    point = [[X, Y, 0.0]]
    return [(affinekit.transformBoxes(matrix, point, point),
             oracle.transform_boxes(matrix.ravel().tolist(), point, point))]


def plane_cases():
    return [(planesieve.frustumPlanes(CAMERA, zeroToOne=zero_to_one),
             oracle.frustum_planes(numpy.ravel(CAMERA).tolist(), zero_to_one)) for zero_to_one in (False, True)]


def look_at_cases():
    return [(affinekit.lookAtMatrix(*vectors), oracle.look_at_matrix(*vectors)) for vectors in LOOK_ATS]


def cull_cases():
    """The point on the plane alone, and among 19 points outside it (a scan
    on the culling kernel): inside, so nothing culls."""
    outside = [[X, 2.0, 0.0]] * 19
    planes = [[1.0, 0.0, 0.0, 1.0], PLANE]
    return [(planesieve.planeCull([PLANE], [POINT]), (0, None)),
            (planesieve.planeCull(planes, outside[:10] + [POINT] + outside[10:]), (0, None))]


def cull_boxes_cases():
    count = 40   # several registers of boxes on every kernel
    points = numpy.array([POINT] * count)
    return [(planesieve.planeCullBoxes([PLANE], points, points), [-1] * count)]


def cull_tables_cases():
    few = numpy.array([[POINT] * 8] * 20)          # tables a lane
    many = numpy.array([[POINT] * 20] * 3)         # each table a scan
    return [(planesieve.planeCullMany([PLANE], tables), [-1] * len(tables)) for tables in (few, many)]


def tree_cases():
    """A chain of boxes that are the point on the plane: inside, so its
    subtree box lies wholly inside and nothing culls."""
    count = 20
    parents = numpy.arange(-1, count - 1)
    points = numpy.array([POINT] * count)
    subtree = affinekit.subtreeBoxes(parents, points, points)
    return [(planesieve.cullTree([PLANE], parents, points, points, *subtree), [-1] * count),
            (planesieve.visibleRows([PLANE], parents, points, points, *subtree), list(range(count)))]


def pairs(cases):
    """Each (native pair, expected pair) as two (actual, expected) cases."""
    return [(a, e) for actual, expected in cases for a, e in zip(actual, expected)]


def conversion_cases(function, statement, table):
    return list(zip([tuple(row) for row in function(table)], [tuple(statement(*row)) for row in table]))


CASES = {
    'rotMatrix': lambda: pairs(rotation_cases()),
    'rotMatrices': lambda: pairs(rotation_table_cases()),
    'transformMatrix': lambda: pairs(node_cases()),
    'transformMatrices': lambda: pairs(node_table_cases()),
    'transformMatrices orientations': lambda: pairs(quaternion_node_cases()),
    'worldMatrices': lambda: pairs(world_cases()),
    'transformBoxes': lambda: pairs(box_cases()),
    'frustumPlanes': plane_cases,
    'lookAtMatrix': lambda: pairs(look_at_cases()),
    'planeCull': cull_cases,
    'planeCullBoxes': cull_boxes_cases,
    'planeCullMany': cull_tables_cases,
    'cullTree': tree_cases,
    'rotationsToQuaternions': lambda: conversion_cases(affinekit.rotationsToQuaternions, oracle.rotation_quaternion,
                                                       QUATERNION_ROTATIONS),
    'quaternionsToRotations': lambda: conversion_cases(affinekit.quaternionsToRotations, oracle.quaternion_rotation,
                                                       QUATERNIONS),
}
CASES.update(('interpolate %s' % kind, lambda kind=kind: interpolation_cases(kind))
             for kind in ('linear', 'cubic', 'cubicquaternion', 'quaternion', 'orientation', 'normal'))


@pytest.mark.parametrize('function', sorted(CASES))
def test_nothing_is_fused(function):
    if CONTRACTED and function == 'planeCullBoxes' and planesieve.kernelFor['boxes'] == 'scalar':
        pytest.skip('the scalar kernel sums the larger of two products, a choice no multiply-add can take in')
    if CONTRACTED and function == 'cullTree':
        pytest.skip('the walk sums the larger or smaller of two products, a choice no multiply-add can take in')
    mismatched = [index for index, (actual, expected) in enumerate(CASES[function]())
                  if not (actual == expected if isinstance(expected, tuple) and expected[1] is None
                          else same(actual, expected))]
    if CONTRACTED:
        assert mismatched, '%s: a build that fuses gives every pinned input its unfused result' % function
    else:
        assert mismatched == []
