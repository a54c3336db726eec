"""Keyframe interpolation: affinekit.interpolate on 10^4 interpolators of 8
keys, one fraction each, in ns per interpolator, against numpy: the best
vectorised formulation (one searchsorted over every interpolator's keys
shifted apart, a gather, then the kind's blend, written in numpy and checked
close to interpolate's results) and, for linear, a loop of numpy.interp per
interpolator and component. Then shared keys: 10^5 points of one
interpolator (a CoordinateInterpolator), in ns per point, against the floor
of reading the two bracketing key rows and writing the result (one numpy
sum of the two rows into out). Last, an animated frame of 10^4 nodes (a
random hierarchy, every node's translation, rotation as a quaternion and
scale animated by 8 keys): the three interpolate calls plus the frame
(node matrices, world matrices, world boxes, culling), against the frame
alone, in ns per node.

    python bench/interpolation.py [--quick] [--markdown | --rst]
"""
from __future__ import division, print_function

import collections

import numpy

import affinekit
import planesieve
from run import best_ns, describe_machine, parse_options, print_rows

INTERPOLATORS = 10 ** 4
KEYS = 8
LOOPED = 200  # interpolators timed in the numpy.interp loop (per interpolator it is the same)
POINTS = 10 ** 5
STRAIGHT_BLEND_ABOVE = 0.9999999
KINDS = [('linear', 3), ('step', 3), ('cubic', 3), ('quaternion', 4), ('cubicquaternion', 4), ('orientation', 4),
         ('normal', 3)]


def scene(kind, width, random):
    keys = numpy.sort(random.uniform(0.0, 10.0, (INTERPOLATORS, KEYS)), axis=1)
    keys[:, 0], keys[:, -1] = 0.0, 10.0
    rows = 3 if kind.startswith('cubic') else 1
    values = random.uniform(-1.0, 1.0, (INTERPOLATORS * KEYS * rows, width))
    if kind == 'orientation':
        values[:, 3] *= numpy.pi
    fractions = random.uniform(0.0, 10.0, INTERPOLATORS)
    return keys.ravel(), values, fractions, numpy.arange(0, INTERPOLATORS * KEYS + 1, KEYS)


# ------------------------------------------------------- numpy formulation

def bracket(keys, fractions):
    """The key before each fraction (every fraction inside its keys) and t:
    one searchsorted over the keys, each interpolator's shifted apart."""
    shift = 2.0 * (keys.max() - keys.min() + 1.0) * numpy.arange(INTERPOLATORS)
    shifted = (keys.reshape(INTERPOLATORS, KEYS) + shift[:, None]).ravel()
    i = numpy.searchsorted(shifted, fractions + shift, side='right') - 1
    i = numpy.minimum(i, numpy.arange(1, INTERPOLATORS + 1) * KEYS - 2)
    k0, k1 = keys[i], keys[i + 1]
    return i, (fractions - k0) / (k1 - k0), k1 - k0


def unit(v):
    return v / numpy.sqrt((v * v).sum(axis=1))[:, None]


def spherical(u0, u1, t, shorter):
    c = (u0 * u1).sum(axis=1)
    if shorter:
        u1 = numpy.where(c[:, None] < 0, -u1, u1)
        c = numpy.abs(c)
    c = numpy.maximum(c, -1.0)
    arc = numpy.arccos(numpy.minimum(c, 1.0))
    with numpy.errstate(invalid='ignore', divide='ignore'):
        q = numpy.sin(t * arc) / numpy.sqrt((1.0 - c) * (1.0 + c))
    p = numpy.cos(t * arc) - c * q
    straight = c > STRAIGHT_BLEND_ABOVE
    p, q = numpy.where(straight, 1.0 - t, p), numpy.where(straight, t, q)
    return unit(p[:, None] * u0 + q[:, None] * u1)


def to_quaternions(r):
    half = r[:, 3] * 0.5
    return numpy.hstack([unit(r[:, :3]) * numpy.sin(half)[:, None], numpy.cos(half)[:, None]])


def to_rotations(q):
    q = numpy.where(q[:, 3:] < 0, -q, q)
    length = numpy.sqrt((q[:, :3] * q[:, :3]).sum(axis=1))
    return numpy.hstack([q[:, :3] / length[:, None], 2.0 * numpy.arctan2(length, q[:, 3])[:, None]])


def cubic(values, i, t, span):
    v = values.reshape(-1, 3, values.shape[1])
    s2 = t * t
    s3 = s2 * t
    h00, h10, h01, h11 = 2 * s3 - 3 * s2 + 1, s3 - 2 * s2 + t, 3 * s2 - 2 * s3, s3 - s2
    return (h00[:, None] * v[i, 1] + h10[:, None] * (span[:, None] * v[i, 2]) + h01[:, None] * v[i + 1, 1]
            + h11[:, None] * (span[:, None] * v[i + 1, 0]))


def numpy_interpolate(kind, keys, values, fractions):
    i, t, span = bracket(keys, fractions)
    if kind == 'linear':
        return (1.0 - t)[:, None] * values[i] + t[:, None] * values[i + 1]
    if kind == 'step':
        return values[i]
    if kind == 'cubic':
        return cubic(values, i, t, span)
    if kind == 'cubicquaternion':
        return unit(cubic(values, i, t, span))
    if kind == 'quaternion':
        return spherical(unit(values[i]), unit(values[i + 1]), t, True)
    if kind == 'orientation':
        return to_rotations(spherical(to_quaternions(values[i]), to_quaternions(values[i + 1]), t, True))
    return spherical(unit(values[i]), unit(values[i + 1]), t, False)


def interp_loop(keys, values, fractions, out):
    """numpy.interp per interpolator and component, the first LOOPED of them."""
    for m in range(LOOPED):
        own_keys = keys[m * KEYS:(m + 1) * KEYS]
        for j in range(values.shape[1]):
            out[m, j] = numpy.interp(fractions[m], own_keys, values[m * KEYS:(m + 1) * KEYS, j])


# ----------------------------------------------------------------- measure

def measure_kinds(timing):
    rows = []
    random = numpy.random.RandomState(7)
    for kind, width in KINDS:
        keys, values, fractions, offsets = scene(kind, width, random)
        out = numpy.empty((INTERPOLATORS, width))
        result = affinekit.interpolate(kind, keys, values, fractions, offsets)
        assert numpy.allclose(result, numpy_interpolate(kind, keys, values, fractions), rtol=1e-12, atol=1e-12)
        figures = collections.OrderedDict([
            ('out=', best_ns(affinekit.interpolate, (kind, keys, values, fractions, offsets, out), **timing)
             / INTERPOLATORS),
            ('numpy', best_ns(numpy_interpolate, (kind, keys, values, fractions), **timing) / INTERPOLATORS),
        ])
        if kind == 'linear':
            looped = numpy.empty((LOOPED, width))
            interp_loop(keys, values, fractions, looped)
            assert numpy.allclose(looped, result[:LOOPED], rtol=1e-12, atol=1e-12)
            figures['interp loop'] = best_ns(interp_loop, (keys, values, fractions, looped), **timing) / LOOPED
        rows.append((kind, width, figures))
    return rows


def measure_shared(timing):
    random = numpy.random.RandomState(8)
    keys = numpy.sort(random.uniform(0.0, 10.0, KEYS))
    values = random.uniform(-1.0, 1.0, (KEYS, POINTS, 3))
    fraction = 0.5 * (keys[3] + keys[4])
    out = numpy.empty((POINTS, 3))
    result = affinekit.interpolate('linear', keys, values, fraction)
    t = (fraction - keys[3]) / (keys[4] - keys[3])
    assert numpy.allclose(result, (1 - t) * values[3] + t * values[4], rtol=1e-14, atol=1e-15)
    interpolated = best_ns(affinekit.interpolate, ('linear', keys, values, fraction, None, out), **timing) / POINTS
    floor = best_ns(numpy.add, (values[3], values[4], out), **timing) / POINTS
    return interpolated, floor


def frame(parents, fields, lows, highs, planes, buffers):
    translations, rotations, scales = fields
    local, _ = affinekit.transformMatrices(translations, scales=scales, orientations=rotations, out=buffers[0],
                                           inverses=False)
    world, _ = affinekit.worldMatrices(parents, local, out=buffers[1])
    boxes = affinekit.transformBoxes(world, lows, highs, out=buffers[2])
    return planesieve.planeCullBoxes(planes, boxes[0], boxes[1], out=buffers[3])


def animated_frame(animation, parents, fields, lows, highs, planes, buffers, time):
    keys, offsets, samplers = animation
    for (kind, values), now in zip(samplers, fields):
        affinekit.interpolate(kind, keys, values, time, offsets, out=now)
    return frame(parents, fields, lows, highs, planes, buffers)


def measure_animated(timing):
    random = numpy.random.RandomState(9)
    count = INTERPOLATORS
    parents = numpy.array([random.randint(-1, n) if n else -1 for n in range(count)])
    keys = numpy.sort(random.uniform(0.0, 10.0, (count, KEYS)), axis=1).ravel()
    offsets = numpy.arange(0, count * KEYS + 1, KEYS)
    samplers = [('linear', random.uniform(-20.0, 20.0, (count * KEYS, 3))),
                ('quaternion', random.normal(size=(count * KEYS, 4))),
                ('linear', random.uniform(0.5, 1.5, (count * KEYS, 3)))]
    fields = (numpy.empty((count, 3)), numpy.empty((count, 4)), numpy.empty((count, 3)))
    lows = random.uniform(-1.0, 0.0, (count, 3))
    highs = lows + random.uniform(0.1, 1.0, (count, 3))
    view = affinekit.transformMatrix(translation=(0.0, 0.0, 30.0))[1]
    planes = planesieve.frustumPlanes(view.dot(affinekit.perspectiveMatrix(numpy.pi / 3, 16 / 9, 0.5, 100.0)[0]))
    buffers = ((numpy.empty((count, 4, 4)), None), (numpy.empty((count, 4, 4)), None),
               (numpy.empty((count, 3)), numpy.empty((count, 3))), numpy.empty(count, dtype=numpy.intp))
    arguments = (parents, fields, lows, highs, planes, buffers)
    animated_frame((keys, offsets, samplers), *(arguments + (2.5,)))
    animated = best_ns(animated_frame, ((keys, offsets, samplers),) + arguments + (2.5,), **timing) / count
    alone = best_ns(frame, arguments, **timing) / count
    return animated, alone


def main():
    options = parse_options(__doc__, 'short samples')
    timing = dict(sample_seconds=options.sample, repeat=options.repeat)
    print(describe_machine())
    print('best of %d samples; %d interpolators of %d keys, ns per interpolator' % (
        options.repeat, INTERPOLATORS, KEYS))
    print()
    header = ['kind', 'D', 'out= ns', 'numpy ns', 'numpy/out=', 'interp loop ns', 'loop/out=']
    lines = []
    for kind, width, figures in measure_kinds(timing):
        looped = figures.get('interp loop')
        lines.append([kind, '%d' % width, '%.1f' % figures['out='], '%.1f' % figures['numpy'],
                      '%.1f' % (figures['numpy'] / figures['out=']),
                      '%.0f' % looped if looped else '', '%.0f' % (looped / figures['out=']) if looped else ''])
    print_rows(header, lines, options.style, left_columns=1)
    print()
    interpolated, floor = measure_shared(timing)
    print('shared keys, %d points of 3: ns per point' % POINTS)
    print()
    print_rows(['interpolate ns', 'floor ns', 'interpolate/floor'],
               [['%.2f' % interpolated, '%.2f' % floor, '%.2f' % (interpolated / floor)]], options.style,
               left_columns=0)
    print()
    animated, alone = measure_animated(timing)
    print('an animated frame of %d nodes, translation, rotation (quaternion) and scale of %d keys: ns per node'
          % (INTERPOLATORS, KEYS))
    print()
    print_rows(['animated frame ns', 'frame alone ns', 'animated/alone'],
               [['%.1f' % animated, '%.1f' % alone, '%.2f' % (animated / alone)]], options.style, left_columns=0)


if __name__ == '__main__':
    main()
