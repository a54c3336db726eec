"""Incremental frames: a frame that computes only what moved (rows= and
subtreeRows) against the whole frame and against the same incremental work
written with numpy, in ns per node averaged over every node of the scene.

Scenes of N nodes in a random hierarchy 8 levels deep (bench/nodes.py), each
node with translation, rotation, scale and a local box; a share of the nodes
changes each frame (the share that moves with their descendants is
reported), and the camera either moves (every box culled again) or stays
(the moved boxes culled). A frame's stages:

    nodes    transformMatrices(..., inverses=False, out=, rows=changed)
    subtree  subtreeRows(parents, changed)
    world    worldMatrices(parents, local, out=, rows=moved)
    boxes    transformBoxes(world, lows, highs, out=, rows=moved)
    planes   frustumPlanes(camera, out=) (when the camera moved)
    cull     planeCullBoxes(planes, lows, highs, out=, rows=moved or every row)

    python bench/incremental.py [--quick] [--markdown | --rst]
"""
from __future__ import division, print_function

import collections

import numpy

import affinekit
import planesieve
from frame import numpy_boxes, numpy_planes, scene
from nodes import DEPTH, TRS
from run import best_ns, describe_machine, parse_options, print_rows
from scene import numpy_verdicts

SIZES = (10 ** 4, 10 ** 5, 10 ** 6)
SHARES = (0.0, 0.001, 0.01, 0.1, 1.0)
STAGES = ('nodes', 'subtree', 'world', 'boxes', 'planes', 'cull')
# Different change sets, frame after frame, so that no frame finds the last
# one's rows in the caches by chance.
FRAMES = 4


class Frame(object):
    """A scene, its buffers after one whole frame, and its change sets."""

    def __init__(self, count, share, seed=4):
        self.fields, self.parents, self.bounds, self.lows, self.highs, self.camera = scene(count, seed)
        self.trs = [self.fields[name] for name in TRS]
        self.local = (numpy.empty((count, 4, 4)), None)
        self.world = (numpy.empty((count, 4, 4)), None)
        self.boxes = (numpy.empty((count, 3)), numpy.empty((count, 3)))
        self.planes = numpy.empty((6, 4))
        self.verdicts = numpy.empty(count, dtype=numpy.intp)
        self.whole()
        random = numpy.random.RandomState(seed + 2)
        changing = int(round(share * count))
        self.changes = [numpy.arange(count) if changing == count else
                        numpy.sort(random.choice(count, changing, replace=False)) for _ in range(FRAMES)]
        self.moved = [affinekit.subtreeRows(self.parents, changed) for changed in self.changes]
        self.turn = 0

    def whole(self):
        """The five calls over every node."""
        local, _ = affinekit.transformMatrices(*self.trs, out=self.local, inverses=False)
        world, _ = affinekit.worldMatrices(self.parents, local, out=self.world)
        lows, highs = affinekit.transformBoxes(world, self.lows, self.highs, out=self.boxes)
        planes = planesieve.frustumPlanes(self.camera, out=self.planes)
        return planesieve.planeCullBoxes(planes, lows, highs, out=self.verdicts)

    def stage_calls(self, camera_moves):
        """One callable a stage, each on the next frame's change set."""
        def changed():
            return self.changes[self.turn % FRAMES]

        def moved():
            return self.moved[self.turn % FRAMES]

        def advance():
            self.turn += 1
        local, world, boxes = self.local[0], self.world[0], self.boxes
        return collections.OrderedDict([
            ('nodes', lambda: affinekit.transformMatrices(*self.trs, out=self.local, inverses=False,
                                                          rows=changed())),
            ('subtree', lambda: affinekit.subtreeRows(self.parents, changed())),
            ('world', lambda: affinekit.worldMatrices(self.parents, local, out=self.world, rows=moved())),
            ('boxes', lambda: affinekit.transformBoxes(world, self.lows, self.highs, out=self.boxes,
                                                       rows=moved())),
            ('planes', (lambda: planesieve.frustumPlanes(self.camera, out=self.planes)) if camera_moves
             else (lambda: None)),
            ('cull', (lambda: planesieve.planeCullBoxes(self.planes, boxes[0], boxes[1], out=self.verdicts))
             if camera_moves else (lambda: planesieve.planeCullBoxes(self.planes, boxes[0], boxes[1],
                                                                     out=self.verdicts, rows=moved()))),
            ('advance', advance),
        ])

    def incremental(self, camera_moves):
        """The frame as an application writes it."""
        changed = self.changes[self.turn % FRAMES]
        self.turn += 1
        local, _ = affinekit.transformMatrices(*self.trs, out=self.local, inverses=False, rows=changed)
        moved = affinekit.subtreeRows(self.parents, changed)
        world, _ = affinekit.worldMatrices(self.parents, local, out=self.world, rows=moved)
        lows, highs = affinekit.transformBoxes(world, self.lows, self.highs, out=self.boxes, rows=moved)
        if camera_moves:
            planes = planesieve.frustumPlanes(self.camera, out=self.planes)
            return planesieve.planeCullBoxes(planes, lows, highs, out=self.verdicts)
        return planesieve.planeCullBoxes(self.planes, lows, highs, out=self.verdicts, rows=moved)

    # ---------------------------------------------------------- numpy

    def numpy_incremental(self, camera_moves):
        """The same work in numpy: fancy indexing, our table functions for the
        factors, matmul a level of the hierarchy at a time."""
        changed = self.changes[self.turn % FRAMES]
        self.turn += 1
        fields = self.fields
        local, world = self.local[0], self.world[0]
        t = affinekit.transMatrices(fields['translations'][changed])[0]
        r = affinekit.rotMatrices(fields['rotations'][changed])[0]
        s = affinekit.scaleMatrices(fields['scales'][changed])[0]
        local[changed] = numpy.matmul(numpy.matmul(s, r), t)
        marks = numpy.zeros(len(self.parents), dtype=bool)
        marks[changed] = True
        for level in range(DEPTH):
            rows = numpy.arange(self.bounds[level], self.bounds[level + 1])
            if level:
                marks[rows] |= marks[self.parents[rows]]
            rows = rows[marks[rows]]
            world[rows] = local[rows] if level == 0 else numpy.matmul(local[rows], world[self.parents[rows]])
        moved = numpy.flatnonzero(marks)
        lows, highs = self.boxes
        lows[moved], highs[moved] = numpy_boxes(world[moved], self.lows[moved], self.highs[moved])
        if camera_moves:
            planes = numpy_planes(self.camera)
            self.verdicts[:] = numpy_verdicts(planes, lows, highs)
        else:
            self.verdicts[moved] = numpy_verdicts(self.planes, lows[moved], highs[moved])
        return self.verdicts


def measure(sizes, timing):
    rows = []
    for count in sizes:
        slow = dict(timing, repeat=max(1, timing['repeat'] // 2)) if count >= 10 ** 6 else timing
        for share in SHARES:
            frame = Frame(count, share)
            whole_ns = best_ns(frame.whole, (), **slow)
            moved = numpy.mean([len(m) for m in frame.moved]) / count
            for camera_moves in (True, False):
                calls = frame.stage_calls(camera_moves)
                stage_ns = collections.OrderedDict(
                    (name, best_ns(lambda name=name: (calls[name](), calls['advance']()), (), **slow) / count)
                    for name in STAGES)
                total = best_ns(frame.incremental, (camera_moves,), **slow) / count
                numpy_total = best_ns(frame.numpy_incremental, (camera_moves,), **slow) / count
                rows.append((count, share, moved, camera_moves, stage_ns, total, whole_ns / count, numpy_total))
    return rows


def print_table(rows, style):
    header = (['nodes', 'changing', 'moving with descendants', 'camera'] + ['%s ns' % stage for stage in STAGES]
              + ['incremental frame ns', 'whole frame ns', 'whole/incremental', 'numpy incremental ns',
                 'numpy/incremental'])
    lines = []
    for count, share, moved, camera_moves, stage_ns, total, whole, numpy_total in rows:
        lines.append(['%d' % count, '%g%%' % (100 * share), '%.2f%%' % (100 * moved),
                      'moves' if camera_moves else 'still']
                     + ['%.2f' % stage_ns[stage] for stage in STAGES]
                     + ['%.2f' % total, '%.1f' % whole, '%.1f' % (whole / total), '%.1f' % numpy_total,
                        '%.1f' % (numpy_total / total)])
    print_rows(header, lines, style, left_columns=0)


def main():
    options = parse_options(__doc__, 'short samples, no 10^6 nodes')
    timing = dict(sample_seconds=options.sample, repeat=options.repeat)
    sizes = SIZES[:2] if options.quick else SIZES
    print(describe_machine())
    print('ns per node of the whole scene, best of %d samples; kernels %s (affinekit), %s (planesieve)'
          % (options.repeat, affinekit.kernel, planesieve.kernel))
    print()
    print_table(measure(sizes, timing), options.style)


if __name__ == '__main__':
    main()
