"""Hierarchical frames: culling a scene subtree by subtree (subtreeBoxes,
cullTree, visibleRows) against culling every box (planeCullBoxes), alone and
in the whole incremental frame, in ns per node of the scene.

Scenes of N nodes laid out depth-first (depthFirstOrder), in levels of up
to 8 children a node, each node placed near its parent (a level's offsets a
quarter of the level's before), so that subtrees lie near their roots; the
camera, moving from frame to frame, sees about a tenth of the nodes. A
frame in which 1 % of the nodes change (a different set each frame, at
random), or in which whole subtrees about 1 % of the nodes in all move (the
nodes two levels above the leaves' parents change):

    nodes    transformMatrices(..., inverses=False, out=, rows=changed)
    subtree  subtreeRows(parents, changed)
    world    worldMatrices(parents, local, out=, rows=moved)
    boxes    transformBoxes(world, lows, highs, out=, rows=moved)
    subtree boxes  subtreeBoxes(parents, lows, highs, out=, rows=moved)
    planes   frustumPlanes(camera, out=)
    visible  visibleRows(planes, parents, lows, highs, subtreeLows, subtreeHighs)

and the flat frame, the same without subtree boxes and with
numpy.flatnonzero(planeCullBoxes(planes, lows, highs, out=) < 0).

    python bench/tree.py [--quick] [--markdown | --rst]
"""
from __future__ import division, print_function

import collections
import math

import numpy

import affinekit
import planesieve
from run import best_ns, describe_machine, parse_options, print_rows

SIZES = (10 ** 4, 10 ** 5, 10 ** 6)
FANOUT = 8
LEVELS = 5
MIN_ROOTS = 8
# Each level's offsets from the parent, as a share of the level's before
# (its children share the parent's area).
SPREAD_STEP = 1 / math.sqrt(FANOUT)
CHANGING = 0.01
FRAMES = 4


def tree_scene(count, seed=7):
    """parents (depth-first), translations, rotations, scales and local
    boxes of count nodes, and the scene's half-width."""
    random = numpy.random.RandomState(seed)
    per_root = sum(FANOUT ** level for level in range(LEVELS))
    sizes = [max(MIN_ROOTS, int(round(count / per_root)))]
    while sum(sizes) < count:
        sizes.append(min(sizes[-1] * FANOUT, count - sum(sizes)))
    parents = numpy.full(count, -1, dtype=numpy.intp)
    start = sizes[0]
    for size, previous in zip(sizes[1:], sizes):
        parents[start:start + size] = random.randint(start - previous, start, size=size)
        start += size
    levels = numpy.repeat(numpy.arange(len(sizes)), sizes)
    extent = 1000.0 * math.sqrt(count / 1e6)
    # The roots share the scene's area; each level's children share their
    # parent's, as the cells of a city or a forest do.
    spread = numpy.where(levels == 0, extent, extent / math.sqrt(sizes[0]) * SPREAD_STEP ** (levels - 1.0))
    translations = random.uniform(-1, 1, (count, 3)) * spread[:, None]
    translations[:, 1] *= 0.05
    order, ordered_parents = affinekit.depthFirstOrder(parents)
    levels = levels[order]
    rotations = numpy.zeros((count, 4))
    rotations[:, 1] = 1.0
    rotations[:, 3] = random.uniform(-0.3, 0.3, count)
    scales = random.uniform(0.8, 1.2, (count, 3))
    lows = random.uniform(-1.0, -0.2, (count, 3))
    highs = random.uniform(0.2, 1.0, (count, 3))
    return ordered_parents, (translations[order], rotations, scales), lows, highs, extent, levels


def cameras(extent):
    """Cameras at the scene's edge, each looking a little further round."""
    projection = affinekit.perspectiveMatrix(math.radians(60), 16 / 9, 0.5, 0.65 * extent)[0]
    views = []
    for turn in range(FRAMES):
        angle = 0.05 * turn
        eye = (extent * math.sin(angle), 5.0, extent * math.cos(angle))
        views.append(affinekit.lookAtMatrix(eye, (0.0, 0.0, 0.0), (0.0, 1.0, 0.0))[0].dot(projection))
    return views


class Frame(object):
    """A scene, its buffers after one whole frame, and its change sets."""

    def __init__(self, count, grouped=False, seed=7):
        self.parents, self.trs, self.lows, self.highs, extent, levels = tree_scene(count, seed)
        self.cameras = cameras(extent)
        self.local = (numpy.empty((count, 4, 4)), None)
        self.world = (numpy.empty((count, 4, 4)), None)
        self.boxes = (numpy.empty((count, 3)), numpy.empty((count, 3)))
        self.subtree = (numpy.empty((count, 3)), numpy.empty((count, 3)))
        self.planes = numpy.empty((6, 4))
        self.verdicts = numpy.empty(count, dtype=numpy.intp)
        local, _ = affinekit.transformMatrices(*self.trs, out=self.local, inverses=False)
        world, _ = affinekit.worldMatrices(self.parents, local, out=self.world)
        affinekit.transformBoxes(world, self.lows, self.highs, out=self.boxes)
        affinekit.subtreeBoxes(self.parents, self.boxes[0], self.boxes[1], out=self.subtree)
        random = numpy.random.RandomState(seed + 2)
        if grouped:
            # Whole subtrees: nodes of the level above the leaves' parents
            # change, their subtrees (about 1 + 8 + 64 nodes) moving with them.
            heads = numpy.flatnonzero(levels == LEVELS - 3)
            size = len(affinekit.subtreeRows(self.parents, heads)) / len(heads)
            self.changes = [numpy.sort(random.choice(heads, int(round(CHANGING * count / size)), replace=False))
                            for _ in range(FRAMES)]
        else:
            self.changes = [numpy.sort(random.choice(count, int(round(CHANGING * count)), replace=False))
                            for _ in range(FRAMES)]
        self.moved = [affinekit.subtreeRows(self.parents, changed) for changed in self.changes]
        self.turn = 0

    def visible_share(self):
        planes = planesieve.frustumPlanes(self.cameras[0])
        return (planesieve.planeCullBoxes(planes, *self.boxes) < 0).mean()

    def moved_share(self):
        return numpy.mean([len(moved) for moved in self.moved]) / len(self.parents)

    def _moving(self):
        """This frame's changed rows, and the next frame's turn."""
        changed = self.changes[self.turn % FRAMES]
        camera = self.cameras[self.turn % FRAMES]
        self.turn += 1
        local, _ = affinekit.transformMatrices(*self.trs, out=self.local, inverses=False, rows=changed)
        moved = affinekit.subtreeRows(self.parents, changed)
        world, _ = affinekit.worldMatrices(self.parents, local, out=self.world, rows=moved)
        lows, highs = affinekit.transformBoxes(world, self.lows, self.highs, out=self.boxes, rows=moved)
        planes = planesieve.frustumPlanes(camera, out=self.planes)
        return moved, lows, highs, planes

    def hierarchical(self):
        moved, lows, highs, planes = self._moving()
        subtree_lows, subtree_highs = affinekit.subtreeBoxes(self.parents, lows, highs, out=self.subtree, rows=moved)
        return planesieve.visibleRows(planes, self.parents, lows, highs, subtree_lows, subtree_highs)

    def flat(self):
        _, lows, highs, planes = self._moving()
        return numpy.flatnonzero(planesieve.planeCullBoxes(planes, lows, highs, out=self.verdicts) < 0)

    def stage_calls(self):
        """One callable a stage of the hierarchical frame, each on the next
        frame's change set."""
        def changed():
            return self.changes[self.turn % FRAMES]

        def moved():
            return self.moved[self.turn % FRAMES]

        def advance():
            self.turn += 1
        local, world, boxes, subtree = self.local[0], self.world[0], self.boxes, self.subtree
        return collections.OrderedDict([
            ('nodes', lambda: affinekit.transformMatrices(*self.trs, out=self.local, inverses=False,
                                                          rows=changed())),
            ('subtree', lambda: affinekit.subtreeRows(self.parents, changed())),
            ('world', lambda: affinekit.worldMatrices(self.parents, local, out=self.world, rows=moved())),
            ('boxes', lambda: affinekit.transformBoxes(world, self.lows, self.highs, out=self.boxes, rows=moved())),
            ('subtree boxes', lambda: affinekit.subtreeBoxes(self.parents, boxes[0], boxes[1], out=self.subtree,
                                                             rows=moved())),
            ('planes', lambda: planesieve.frustumPlanes(self.cameras[self.turn % FRAMES], out=self.planes)),
            ('visible', lambda: planesieve.visibleRows(self.planes, self.parents, boxes[0], boxes[1], subtree[0],
                                                       subtree[1])),
            ('advance', advance),
        ])


STAGES = ('nodes', 'subtree', 'world', 'boxes', 'subtree boxes', 'planes', 'visible')


def copy_floor(tables, outputs):
    """What reading two (N, 3) tables and writing two costs: a copy."""
    numpy.copyto(outputs[0], tables[0])
    numpy.copyto(outputs[1], tables[1])


def flat_visible(planes, lows, highs, verdicts):
    return numpy.flatnonzero(planesieve.planeCullBoxes(planes, lows, highs, out=verdicts) < 0)


def measure(sizes, timing):
    rows = []
    for count, grouped in [(count, grouped) for count in sizes for grouped in (False, True)]:
        frame = Frame(count, grouped)
        planes = planesieve.frustumPlanes(frame.cameras[0])
        lows, highs = frame.boxes
        tree = (planes, frame.parents, lows, highs) + frame.subtree
        assert numpy.array_equal(planesieve.visibleRows(*tree), flat_visible(planes, lows, highs, frame.verdicts))
        calls = frame.stage_calls()
        cull = collections.OrderedDict([
            ('planeCullBoxes', best_ns(planesieve.planeCullBoxes, (planes, lows, highs, 0.0, frame.verdicts),
                                       **timing)),
            ('cullTree', best_ns(planesieve.cullTree, tree + (0.0, frame.verdicts), **timing)),
            ('planeCullBoxes+flatnonzero', best_ns(flat_visible, (planes, lows, highs, frame.verdicts), **timing)),
            ('visibleRows', best_ns(planesieve.visibleRows, tree, **timing)),
            ('subtreeBoxes', best_ns(affinekit.subtreeBoxes, (frame.parents, lows, highs, frame.subtree, None),
                                     **timing)),
            ('copy floor', best_ns(copy_floor, (frame.boxes, frame.subtree), **timing)),
        ])
        stages = collections.OrderedDict(
            (name, best_ns(lambda name=name: (calls[name](), calls['advance']()), (), **timing))
            for name in STAGES)
        frames = collections.OrderedDict([('hierarchical', best_ns(frame.hierarchical, (), **timing)),
                                          ('flat', best_ns(frame.flat, (), **timing))])
        rows.append((count, grouped, frame.visible_share(), frame.moved_share(), cull, stages, frames))
    return rows


def per_node(values, count):
    return ['%.2f' % (value / count) for value in values.values()]


def print_tables(rows, style):
    first = rows[0]
    header = ['nodes', 'in view'] + ['%s ns' % name for name in first[4]] + [
        'planeCullBoxes/cullTree', 'flat/visibleRows']
    lines = []
    for count, grouped, visible, _, cull, _, _ in rows:
        if grouped:
            continue
        lines.append(['%d' % count, '%.1f%%' % (100 * visible)] + per_node(cull, count) + [
            '%.1f' % (cull['planeCullBoxes'] / cull['cullTree']),
            '%.1f' % (cull['planeCullBoxes+flatnonzero'] / cull['visibleRows'])])
    print_rows(header, lines, style, left_columns=0)
    print()
    header = ['nodes', 'changing', 'moving with descendants'] + ['%s ns' % name for name in first[5]] + [
        'hierarchical frame ns', 'flat frame ns', 'flat/hierarchical']
    lines = []
    for count, grouped, _, moved, _, stages, frames in rows:
        changing = 'whole subtrees' if grouped else '%g%% of nodes' % (100 * CHANGING)
        lines.append(['%d' % count, changing, '%.2f%%' % (100 * moved)] + per_node(stages, count) +
                     per_node(frames, count) + [
            '%.1f' % (frames['flat'] / frames['hierarchical'])])
    print_rows(header, lines, style, left_columns=0)


def main():
    options = parse_options(__doc__, 'short samples, no 10^6 nodes')
    timing = dict(sample_seconds=options.sample, repeat=options.repeat)
    sizes = SIZES[:2] if options.quick else SIZES
    print(describe_machine())
    print('ns per node of the whole scene, best of %d samples; kernels %s (affinekit), %s (planesieve); '
          'the camera moving' % (options.repeat, affinekit.kernel, planesieve.kernel))
    print()
    print_tables(measure(sizes, timing), options.style)


if __name__ == '__main__':
    main()
