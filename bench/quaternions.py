"""Rotations between axis-angle and quaternions: rotationsToQuaternions and
quaternionsToRotations, with new results and with out=, against numpy's
formulation of the same statements (checked close to them: numpy's sine,
cosine and arctangent may differ from the C library's in the last bit), in
ns per row.

Rotations: random axes and angles in (-pi, pi); quaternions: random
(x, y, z, w) in [-1, 1), unnormalised.

    python bench/quaternions.py [--quick] [--markdown | --rst]
"""
from __future__ import division, print_function

import collections

import numpy

import affinekit
from run import best_ns, describe_machine, parse_options, print_rows

SIZES = (10 ** 2, 10 ** 4, 10 ** 5)
NO_ROTATION_THRESHOLD = 1e-300
FULL_TURN = 6.2831853071796


def numpy_rotations_to_quaternions(table):
    """The statement in numpy for finite rows (no rescaling of extreme axes)."""
    axis, angle = table[:, :3], table[:, 3]
    length = numpy.sqrt((axis * axis).sum(axis=1))
    unit = axis / length[:, None]
    half = angle * 0.5
    result = numpy.empty_like(table)
    result[:, :3] = unit * numpy.sin(half)[:, None]
    result[:, 3] = numpy.cos(half)
    still = numpy.abs(numpy.fmod(angle, FULL_TURN)) < NO_ROTATION_THRESHOLD
    result[still] = (0.0, 0.0, 0.0, 1.0)
    return result


def numpy_quaternions_to_rotations(table):
    """The statement in numpy for finite rows (no rescaling of extreme vectors)."""
    q = numpy.where(table[:, 3:] < 0, -table, table)
    length = numpy.sqrt((q[:, :3] * q[:, :3]).sum(axis=1))
    result = numpy.empty_like(table)
    with numpy.errstate(invalid='ignore', divide='ignore'):
        result[:, :3] = q[:, :3] / length[:, None]
    result[:, 3] = 2.0 * numpy.arctan2(length, q[:, 3])
    result[length == 0] = (0.0, 1.0, 0.0, 0.0)
    return result


FUNCTIONS = [
    ('rotationsToQuaternions', affinekit.rotationsToQuaternions, numpy_rotations_to_quaternions),
    ('quaternionsToRotations', affinekit.quaternionsToRotations, numpy_quaternions_to_rotations),
]


def table_for(name, count):
    random = numpy.random.RandomState(count)
    if name == 'rotationsToQuaternions':
        table = random.uniform(-1, 1, (count, 4))
        table[:, 3] = random.uniform(-numpy.pi, numpy.pi, count)
        return table
    return random.uniform(-1, 1, (count, 4))


def measure(timing):
    rows = []
    for name, function, formulation in FUNCTIONS:
        for count in SIZES:
            table = table_for(name, count)
            out = numpy.empty((count, 4))
            assert numpy.allclose(function(table), formulation(table), rtol=1e-14, atol=1e-15)
            figures = collections.OrderedDict([
                ('new', best_ns(function, (table,), **timing) / count),
                ('out=', best_ns(function, (table, out), **timing) / count),
                ('numpy', best_ns(formulation, (table,), **timing) / count),
            ])
            rows.append((name, count, figures))
    return rows


def main():
    options = parse_options(__doc__, 'short samples')
    timing = dict(sample_seconds=options.sample, repeat=options.repeat)
    print(describe_machine())
    print('best of %d samples, ns per row' % options.repeat)
    print()
    rows = measure(timing)
    header = ['function', 'rows', 'new ns', 'out= ns', 'numpy ns', 'numpy/out=']
    lines = [[name, '%d' % count, '%.1f' % figures['new'], '%.1f' % figures['out='], '%.1f' % figures['numpy'],
              '%.1f' % (figures['numpy'] / figures['out='])] for name, count, figures in rows]
    print_rows(header, lines, options.style, left_columns=1)


if __name__ == '__main__':
    main()
