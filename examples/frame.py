"""A scene's frame in five calls, from its nodes' fields to the list of what
to draw: python examples/frame.py

The scene is a random hierarchy of nodes (parents[n] < n, -1 for a root),
each with a translation, a rotation, a scale and a local bounding box, seen
by a camera. The documentation's frame guide shows this file.
"""
from __future__ import division, print_function

import numpy

import affinekit
import planesieve


class Scene(object):
    """count nodes in a random hierarchy, each with its fields and its local box."""

    def __init__(self, count, seed=1):
        random = numpy.random.RandomState(seed)
        self.parents = numpy.array([random.randint(-1, n) if n else -1 for n in range(count)])
        self.translations = random.uniform(-20.0, 20.0, (count, 3))
        axes = random.normal(size=(count, 3))
        self.rotations = numpy.column_stack([axes, random.uniform(-3.0, 3.0, count)])
        self.scales = random.uniform(0.5, 1.5, (count, 3))
        self.lows = random.uniform(-1.0, 0.0, (count, 3))
        self.highs = self.lows + random.uniform(0.1, 1.0, (count, 3))


# [frame]
class FrameBuffers(object):
    """The out= buffers of a scene of count nodes, kept from frame to frame."""

    def __init__(self, count):
        self.local = (numpy.empty((count, 4, 4)), None)
        self.world = (numpy.empty((count, 4, 4)), None)
        self.boxes = (numpy.empty((count, 3)), numpy.empty((count, 3)))
        self.planes = numpy.empty((6, 4))
        self.verdicts = numpy.empty(count, dtype=numpy.intp)


def frame(scene, camera, buffers):
    """Which nodes the camera (view . projection) sees: a boolean (N,) array."""
    local, _ = affinekit.transformMatrices(scene.translations, scene.rotations, scene.scales,
                                           out=buffers.local, inverses=False)
    world, _ = affinekit.worldMatrices(scene.parents, local, out=buffers.world)
    lows, highs = affinekit.transformBoxes(world, scene.lows, scene.highs, out=buffers.boxes)
    planes = planesieve.frustumPlanes(camera, out=buffers.planes)
    return planesieve.planeCullBoxes(planes, lows, highs, out=buffers.verdicts) < 0
# [frame]


# [incremental]
def changed_frame(scene, camera, buffers, changed, camera_moved):
    """The same buffers after a frame in which only the nodes listed in
    changed (their rows, or a boolean mask) got new fields: their matrices,
    their subtrees' world matrices and boxes, and the verdicts of what moved
    (or of every box when the camera moved) are computed again."""
    affinekit.transformMatrices(scene.translations, scene.rotations, scene.scales, out=buffers.local,
                                inverses=False, rows=changed)
    moved = affinekit.subtreeRows(scene.parents, changed)
    affinekit.worldMatrices(scene.parents, buffers.local[0], out=buffers.world, rows=moved)
    lows, highs = affinekit.transformBoxes(buffers.world[0], scene.lows, scene.highs, out=buffers.boxes, rows=moved)
    if camera_moved:
        planes = planesieve.frustumPlanes(camera, out=buffers.planes)
        return planesieve.planeCullBoxes(planes, lows, highs, out=buffers.verdicts) < 0
    return planesieve.planeCullBoxes(buffers.planes, lows, highs, out=buffers.verdicts, rows=moved) < 0
# [incremental]


# [animated]
class Animation(object):
    """Every node's translation, rotation (a quaternion x, y, z, w, as glTF
    keeps it) and scale animated by keyframes: each node's keys and their
    values in tables, the rows of node n from offsets[n] to offsets[n + 1] - 1,
    and the buffers the current values go to."""

    def __init__(self, count, keys_per_node=8, seed=3):
        random = numpy.random.RandomState(seed)
        times = numpy.sort(random.uniform(0.0, 10.0, (count, keys_per_node)), axis=1)
        times[:, 0] = 0.0
        self.keys = times.ravel()
        self.offsets = numpy.arange(0, count * keys_per_node + 1, keys_per_node)
        self.translations = random.uniform(-20.0, 20.0, (count * keys_per_node, 3))
        self.rotations = random.normal(size=(count * keys_per_node, 4))
        self.scales = random.uniform(0.5, 1.5, (count * keys_per_node, 3))
        self.now = (numpy.empty((count, 3)), numpy.empty((count, 4)), numpy.empty((count, 3)))


def animated_frame(scene, animation, camera, buffers, time, running):
    """Which nodes the camera sees at a time, when the nodes listed in
    running have their samplers running: their fields at that time, their
    matrices, then their subtrees' world matrices and boxes, and every box
    culled (the camera moves too)."""
    translations, rotations, scales = animation.now
    for kind, values, now in (('linear', animation.translations, translations),
                              ('quaternion', animation.rotations, rotations),
                              ('linear', animation.scales, scales)):
        affinekit.interpolate(kind, animation.keys, values, time, animation.offsets, out=now, rows=running)
    affinekit.transformMatrices(translations, scales=scales, orientations=rotations, out=buffers.local,
                                inverses=False, rows=running)
    moved = affinekit.subtreeRows(scene.parents, running)
    affinekit.worldMatrices(scene.parents, buffers.local[0], out=buffers.world, rows=moved)
    lows, highs = affinekit.transformBoxes(buffers.world[0], scene.lows, scene.highs, out=buffers.boxes, rows=moved)
    planes = planesieve.frustumPlanes(camera, out=buffers.planes)
    return planesieve.planeCullBoxes(planes, lows, highs, out=buffers.verdicts) < 0
# [animated]


# [hierarchical]
class DepthFirstScene(object):
    """A scene's tables laid out depth-first once (every subtree a run of
    rows), with the box around each node's subtree kept beside its world box."""

    def __init__(self, scene):
        order, self.parents = affinekit.depthFirstOrder(scene.parents)
        self.translations, self.rotations, self.scales = (scene.translations[order], scene.rotations[order],
                                                          scene.scales[order])
        self.lows, self.highs = scene.lows[order], scene.highs[order]
        self.order = order   # row k here is row order[k] of the scene as given
        count = len(order)
        self.buffers = FrameBuffers(count)
        self.subtree = (numpy.empty((count, 3)), numpy.empty((count, 3)))
        frame(self, numpy.eye(4), self.buffers)   # one whole frame fills the buffers
        affinekit.subtreeBoxes(self.parents, *self.buffers.boxes, out=self.subtree)


def hierarchical_frame(scene, camera, changed):
    """The rows to draw after a frame in which the nodes listed in changed
    got new fields and the camera moved: the moved rows' matrices, world
    boxes and subtree boxes, then the walk that settles whole subtrees."""
    buffers = scene.buffers
    affinekit.transformMatrices(scene.translations, scene.rotations, scene.scales, out=buffers.local,
                                inverses=False, rows=changed)
    moved = affinekit.subtreeRows(scene.parents, changed)
    affinekit.worldMatrices(scene.parents, buffers.local[0], out=buffers.world, rows=moved)
    lows, highs = affinekit.transformBoxes(buffers.world[0], scene.lows, scene.highs, out=buffers.boxes, rows=moved)
    subtreeLows, subtreeHighs = affinekit.subtreeBoxes(scene.parents, lows, highs, out=scene.subtree, rows=moved)
    planes = planesieve.frustumPlanes(camera, out=buffers.planes)
    return planesieve.visibleRows(planes, scene.parents, lows, highs, subtreeLows, subtreeHighs)
# [hierarchical]


# [pick]
def pick_ray(camera_to_world, unprojection, pixel):
    """The ray from the eye through a pixel (x and y from -1 to 1, as clip
    space has them): through the pixel's point on the near plane."""
    near = numpy.array([pixel[0], pixel[1], -1.0, 1.0]).dot(unprojection).dot(camera_to_world)
    eye = camera_to_world[3, :3]
    return eye, near[:3] / near[3] - eye


def pick(scene, eye, direction):
    """The row of the nearest box under the ray and how far along it the
    ray enters it ((-1, inf) for none), from this frame's world and subtree
    boxes."""
    lows, highs = scene.buffers.boxes
    return planesieve.nearestBox(eye, direction, scene.parents, lows, highs, *scene.subtree)
# [pick]


def main():
    scene = Scene(10000)
    buffers = FrameBuffers(len(scene.parents))
    view = affinekit.transformMatrix(translation=(0.0, 0.0, 30.0))[1]   # the camera node's inverse
    camera = view.dot(affinekit.perspectiveMatrix(numpy.pi / 3, 16 / 9, 0.5, 100.0)[0])
    for _ in range(3):   # a frame loop: the fields change, the buffers stay
        scene.rotations[:, 3] += 0.1
        visible = frame(scene, camera, buffers)
    print('%d of %d nodes visible' % (visible.sum(), len(visible)))
    # A hundred nodes turn, the camera stays: the frame costs what moved.
    changed = numpy.random.RandomState(2).choice(len(scene.parents), 100, replace=False)
    scene.rotations[changed, 3] += 0.1
    visible = changed_frame(scene, camera, buffers, changed, camera_moved=False)
    same = (visible == frame(scene, camera, buffers)).all()
    print('after a hundred changed nodes: %d of %d visible, as the whole frame says: %s'
          % (visible.sum(), len(visible), same))
    # Every node animated: at 2.5 s all samplers run, at 2.75 s half of them.
    animation = Animation(len(scene.parents))
    everyone = numpy.arange(len(scene.parents))
    animated_frame(scene, animation, camera, buffers, 2.5, everyone)
    visible = animated_frame(scene, animation, camera, buffers, 2.75, everyone[::2])
    now = [numpy.where((everyone % 2 == 0)[:, None], now, affinekit.interpolate(
        kind, animation.keys, values, 2.5, animation.offsets)) for kind, values, now in zip(
            ('linear', 'quaternion', 'linear'), (animation.translations, animation.rotations, animation.scales),
            animation.now)]
    local = affinekit.transformMatrices(now[0], scales=now[2], orientations=now[1], inverses=False)[0]
    world = affinekit.worldMatrices(scene.parents, local)[0]
    planes = planesieve.frustumPlanes(camera)
    whole = planesieve.planeCullBoxes(planes, *affinekit.transformBoxes(world, scene.lows, scene.highs)) < 0
    print('animated, half the samplers running: %d of %d visible, as the whole frame says: %s'
          % (visible.sum(), len(visible), (visible == whole).all()))
    # The same scene laid out depth-first, the camera moving back: the rows
    # to draw, subtree by subtree, are those the whole frame draws.
    ordered = DepthFirstScene(scene)
    camera_to_world, view = affinekit.transformMatrix(translation=(0.0, 0.0, 40.0))
    projection, unprojection = affinekit.perspectiveMatrix(numpy.pi / 3, 16 / 9, 0.5, 100.0)
    camera = view.dot(projection)
    position = numpy.empty_like(ordered.order)
    position[ordered.order] = numpy.arange(len(position))   # where each row of the scene went
    changed = numpy.sort(position[changed])
    ordered.rotations[changed, 3] += 0.1
    rows = hierarchical_frame(ordered, camera, changed)
    whole = numpy.flatnonzero(frame(ordered, camera, FrameBuffers(len(ordered.parents))))
    print('depth-first, subtree by subtree: %d rows to draw, as the whole frame says: %s'
          % (len(rows), numpy.array_equal(rows, whole)))
    # What lies under the cursor, a little right of the view's centre.
    eye, direction = pick_ray(camera_to_world, unprojection, (0.1, 0.0))
    row, t = pick(ordered, eye, direction)
    entries = planesieve.rayBoxes(eye, direction, *ordered.buffers.boxes)
    print('under the cursor: row %d, %.1f from the eye, as rayBoxes says: %s'
          % (row, t * numpy.linalg.norm(direction), row >= 0 and (row, t) == (entries.argmin(), entries.min())))


if __name__ == '__main__':
    main()
