"""Picking: where a ray enters each box (rayBoxes) against numpy's
formulation of the same statement, in ns per box; and the nearest box under
the cursor in a hierarchical scene (nearestBox) against rayBoxes with
numpy's argmin, in microseconds per pick.

Boxes for rayBoxes: N random boxes of a 20-unit cube, one ray across it
(and 16 rays at once, in ns per ray and box). Scenes for nearestBox: those
of bench/tree.py (depth-first, subtrees near their roots), each pick a ray
from the camera's eye toward the centre of a box in view, as a cursor over
an object gives it; the figures are the mean over the picks.

    python bench/pick.py [--quick] [--markdown | --rst]
"""
from __future__ import division, print_function

import collections

import numpy

import planesieve
from run import best_ns, describe_machine, parse_options, print_rows
from tree import Frame

BOX_SIZES = (10 ** 3, 10 ** 4, 10 ** 5)
SCENE_SIZES = (10 ** 4, 10 ** 5, 10 ** 6)
RAYS = 16
PICKS = 8


def numpy_ray_boxes(origin, direction, lows, highs, t_min=0.0, t_max=numpy.inf):
    """The statement in numpy, axis by axis over all boxes at once."""
    with numpy.errstate(divide='ignore', invalid='ignore', over='ignore'):
        reciprocal = 1.0 / numpy.asarray(direction, dtype=float)
        lo, hi = numpy.minimum(lows, highs), numpy.maximum(lows, highs)
        near = numpy.full(len(lows), t_min)
        far = numpy.full(len(lows), t_max)
        hit = ~(numpy.isnan(lows).any(axis=1) | numpy.isnan(highs).any(axis=1))
        for k in range(3):
            if numpy.isinf(reciprocal[k]):
                hit &= (lo[:, k] <= origin[k]) & (origin[k] <= hi[:, k])
                continue
            t1, t2 = (lo[:, k] - origin[k]) * reciprocal[k], (hi[:, k] - origin[k]) * reciprocal[k]
            near = numpy.maximum(near, numpy.minimum(t1, t2))
            far = numpy.minimum(far, numpy.maximum(t1, t2))
        return numpy.where(hit & (near <= far), near, numpy.inf)


def box_rows(timing):
    rows = []
    for count in BOX_SIZES:
        random = numpy.random.RandomState(count)
        lows = random.uniform(-10, 10, (count, 3))
        highs = lows + random.uniform(0.1, 1.0, (count, 3))
        origin, direction = numpy.array([-12.0, 0.5, -11.0]), numpy.array([1.0, 0.02, 0.9])
        out = numpy.empty(count)
        assert numpy.array_equal(planesieve.rayBoxes(origin, direction, lows, highs),
                                 numpy_ray_boxes(origin, direction, lows, highs))
        origins = numpy.tile(origin, (RAYS, 1))
        directions = direction + random.uniform(-0.1, 0.1, (RAYS, 3))
        rays_out = numpy.empty((RAYS, count))
        figures = collections.OrderedDict([
            ('rayBoxes', best_ns(planesieve.rayBoxes, (origin, direction, lows, highs), **timing) / count),
            ('rayBoxes out=', best_ns(planesieve.rayBoxes, (origin, direction, lows, highs, 0.0, numpy.inf, out),
                                      **timing) / count),
            ('%d rays' % RAYS, best_ns(planesieve.rayBoxes, (origins, directions, lows, highs, 0.0, numpy.inf,
                                                             rays_out), **timing) / (RAYS * count)),
            ('numpy', best_ns(numpy_ray_boxes, (origin, direction, lows, highs), **timing) / count),
        ])
        rows.append((count, figures))
    return rows


def ray_argmin(origin, direction, lows, highs):
    return planesieve.rayBoxes(origin, direction, lows, highs).argmin()


def pick_rays(frame, count):
    """Rays from the first camera's eye toward the centres of boxes in its view."""
    planes = planesieve.frustumPlanes(frame.cameras[0])
    lows, highs = frame.boxes
    visible = planesieve.visibleRows(planes, frame.parents, lows, highs, *frame.subtree)
    eye = numpy.linalg.inv(frame.cameras[0])[3, :3] / numpy.linalg.inv(frame.cameras[0])[3, 3]
    targets = visible[numpy.random.RandomState(4).randint(0, len(visible), count)]
    return [(eye, (lows[t] + highs[t]) / 2 - eye) for t in targets]


def scene_rows(sizes, timing):
    rows = []
    for count in sizes:
        frame = Frame(count)
        lows, highs = frame.boxes
        tree = (frame.parents, lows, highs) + frame.subtree
        nearest, flat = [], []
        for origin, direction in pick_rays(frame, PICKS):
            entries = planesieve.rayBoxes(origin, direction, lows, highs)
            row, t = planesieve.nearestBox(origin, direction, *tree)
            assert (row, t) == (entries.argmin(), entries.min())
            nearest.append(best_ns(planesieve.nearestBox, (origin, direction) + tree, **timing))
            flat.append(best_ns(ray_argmin, (origin, direction, lows, highs), **timing))
        rows.append((count, numpy.mean(nearest) / 1e3, numpy.mean(flat) / 1e3))
    return rows


def print_tables(boxes, scenes, style):
    header = ['boxes'] + ['%s ns' % name for name in boxes[0][1]] + ['numpy/rayBoxes']
    lines = [['%d' % count] + ['%.2f' % value for value in figures.values()] +
             ['%.0f' % (figures['numpy'] / figures['rayBoxes'])] for count, figures in boxes]
    print_rows(header, lines, style, left_columns=0)
    print()
    header = ['nodes', 'nearestBox us', 'rayBoxes+argmin us', 'ratio']
    lines = [['%d' % count, '%.1f' % nearest, '%.1f' % flat, '%.1f' % (flat / nearest)]
             for count, nearest, flat in scenes]
    print_rows(header, lines, style, left_columns=0)


def main():
    options = parse_options(__doc__, 'short samples, no 10^6 nodes')
    timing = dict(sample_seconds=options.sample, repeat=options.repeat)
    print(describe_machine())
    print('best of %d samples; kernels %s' % (options.repeat, planesieve.kernel))
    print()
    sizes = SCENE_SIZES[:2] if options.quick else SCENE_SIZES
    print_tables(box_rows(timing), scene_rows(sizes, timing), options.style)


if __name__ == '__main__':
    main()
