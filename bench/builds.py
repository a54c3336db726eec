"""Times two builds of the modules side by side: the main calls of every
table (single transforms, tables of them, node transforms, world matrices,
boxes, subtree boxes, flat and hierarchical culling, picking), in ns a call,
and the second build's time over the first's. For a change that must not
change speed (a move of files, a new build flag), run against a build of
main:

    python bench/builds.py BEFORE_FOLDER AFTER_FOLDER [--rounds N] [--sample S] [--markdown | --rst]

Each folder holds a build of affinekit and planesieve (setup.py build_ext
--build-lib FOLDER). Each build runs in a worker process of its own for the
whole run; the rounds ask the two workers in turn, case by case, the first
build first in one round and second in the next, so that both see the same
machine; each figure is the best over the rounds. Both workers print which
kernels their modules chose: a difference there is a difference in speed.
"""
from __future__ import division, print_function

import argparse
import collections
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = 10 ** 4
TREE_NODES = 10 ** 4


def cases():
    """name -> (function, args), built the same way in each worker."""
    import numpy
    import affinekit
    import planesieve
    from pick import pick_rays
    from scene import corner_tables, perspective_frustum, scene
    from tree import Frame

    random = numpy.random.RandomState(3)
    planes = perspective_frustum()
    lows, highs = scene(ROWS)
    corners = corner_tables(lows[:1000], highs[:1000])
    vectors = random.uniform(-2, 2, (ROWS, 3))
    axes = numpy.hstack([random.uniform(-1, 1, (ROWS, 3)), random.uniform(-3, 3, (ROWS, 1))])
    frame = Frame(TREE_NODES)
    local = frame.local[0]
    world = frame.world[0]
    boxes = frame.boxes
    subtree = frame.subtree
    tree_planes = planesieve.frustumPlanes(frame.cameras[0])
    origin, direction = pick_rays(frame, 1)[0]
    matrices = (numpy.empty((ROWS, 4, 4)), numpy.empty((ROWS, 4, 4)))
    return collections.OrderedDict([
        ('transMatrix', (affinekit.transMatrix, ([1.5, -2.0, 3.0],))),
        ('rotMatrix', (affinekit.rotMatrix, ([0.0, 0.6, 0.8, 0.5],))),
        ('planeCull (8 points)', (planesieve.planeCull, (planes, corners[0]))),
        ('transMatrices, out=', (affinekit.transMatrices, (vectors,), {'out': matrices})),
        ('rotMatrices, out=', (affinekit.rotMatrices, (axes,), {'out': matrices})),
        ('transformMatrices, out=', (affinekit.transformMatrices, frame.trs,
                                     {'out': frame.local, 'inverses': False})),
        ('worldMatrices, out=', (affinekit.worldMatrices, (frame.parents, local), {'out': frame.world})),
        ('transformBoxes, out=', (affinekit.transformBoxes, (world, frame.lows, frame.highs), {'out': frame.boxes})),
        ('subtreeBoxes, out=', (affinekit.subtreeBoxes, (frame.parents, boxes[0], boxes[1]), {'out': frame.subtree})),
        ('depthFirstOrder', (affinekit.depthFirstOrder, (frame.parents,))),
        ('planeCullBoxes', (planesieve.planeCullBoxes, (planes, lows, highs))),
        ('planeCullMany (1000 x 8)', (planesieve.planeCullMany, (planes, corners))),
        ('cullTree', (planesieve.cullTree, (tree_planes, frame.parents, boxes[0], boxes[1], subtree[0], subtree[1]))),
        ('visibleRows', (planesieve.visibleRows,
                         (tree_planes, frame.parents, boxes[0], boxes[1], subtree[0], subtree[1]))),
        ('rayBoxes', (planesieve.rayBoxes, (origin, direction, lows, highs))),
        ('nearestBox', (planesieve.nearestBox,
                        (origin, direction, frame.parents, boxes[0], boxes[1], subtree[0], subtree[1]))),
    ])


def worker(sample, repeat):
    """Answers one case name a line with its best ns, until stdin ends."""
    import affinekit
    import planesieve
    from run import best_ns

    table = cases()
    print(json.dumps({'file': affinekit.__file__, 'kernels': [affinekit.kernelFor, planesieve.kernelFor],
                      'cases': list(table)}))
    sys.stdout.flush()
    for line in sys.stdin:
        case = table[line.strip()]
        function, args, keywords = case[0], case[1], (case[2] if len(case) > 2 else None)
        call = (lambda *a: function(*a, **keywords)) if keywords else function
        print(best_ns(call, tuple(args), sample, repeat))
        sys.stdout.flush()


class Worker(object):
    def __init__(self, folder, options):
        environment = dict(os.environ, PYTHONPATH=os.path.abspath(folder), OPENBLAS_NUM_THREADS='1')
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), '--worker', '--sample', str(options.sample),
             '--repeat', str(options.repeat)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment,
            cwd=HERE)
        self.about = json.loads(self.process.stdout.readline().decode())

    def time(self, case):
        self.process.stdin.write((case + '\n').encode())
        self.process.stdin.flush()
        return float(self.process.stdout.readline().decode())

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def print_table(names, rows, style):
    from run import print_rows
    print_rows(['call'] + names + ['%s / %s' % (names[1], names[0])], rows, style)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('folders', nargs='*', help='two build folders: the first, then the second')
    parser.add_argument('--worker', action='store_true', help=argparse.SUPPRESS)
    parser.add_argument('--rounds', type=int, default=6, help='times each build is asked for each case')
    parser.add_argument('--sample', type=float, default=0.02, help='seconds per sample')
    parser.add_argument('--repeat', type=int, default=3, help='samples per figure in a round')
    styles = parser.add_mutually_exclusive_group()
    styles.add_argument('--markdown', dest='style', action='store_const', const='markdown', default='text')
    styles.add_argument('--rst', dest='style', action='store_const', const='rst')
    options = parser.parse_args()
    if options.worker:
        return worker(options.sample, options.repeat)
    if len(options.folders) != 2:
        parser.error('give two build folders')
    workers = [Worker(folder, options) for folder in options.folders]
    for folder, each in zip(options.folders, workers):
        print('%s: %s, kernels %s' % (folder, each.about['file'], each.about['kernels']))
    names = [os.path.basename(os.path.normpath(folder)) for folder in options.folders]
    best = collections.OrderedDict((case, [float('inf'), float('inf')]) for case in workers[0].about['cases'])
    for turn in range(options.rounds):
        order = (0, 1) if turn % 2 == 0 else (1, 0)
        for case in best:
            for index in order:
                best[case][index] = min(best[case][index], workers[index].time(case))
    for each in workers:
        each.close()
    from run import describe_machine
    print(describe_machine())
    print_table(names, [[case, '%.1f' % first, '%.1f' % second, '%.3f' % (second / first)]
                        for case, (first, second) in best.items()], options.style)


if __name__ == '__main__':
    main()
