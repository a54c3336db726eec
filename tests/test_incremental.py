"""A frame that costs what moved: rows= on the table functions computes only
the listed rows of out, keeping every other value, and subtreeRows gives a
change's rows and all their descendants; a frame updated that way leaves
every buffer bit for bit what the whole frame gives, on every kernel."""
import numpy
import pytest
from hypothesis import given, strategies as st

import affinekit
import oracle
import planesieve
from conftest import ignoring_refusals
from test_nodes import random_hierarchy

INTP = numpy.dtype(numpy.intp)


def same_bits(actual, expected):
    """Equal to the bit, any NaN matching any NaN."""
    actual, expected = numpy.asarray(actual), numpy.asarray(expected)
    if actual.shape != expected.shape or actual.dtype != expected.dtype:
        return False
    if actual.dtype != numpy.float64:
        return bool((actual == expected).all())
    both_nan = numpy.isnan(actual) & numpy.isnan(expected)
    return bool((both_nan | (actual.view('u8') == expected.view('u8'))).all())


# -------------------------------------------------------------- hierarchies

def chains(count, length=8):
    """Chains of length nodes, one after another: the deepest hierarchy."""
    return numpy.array([-1 if n % length == 0 else n - 1 for n in range(count)], dtype=numpy.intp)


def wide(count, roots=4):
    """A few roots, each with many children, and their children's rows
    interleaved: a node's descendants are spread among its siblings'."""
    parents = [-1] * min(roots, count)
    for n in range(len(parents), count):
        parents.append(n % roots if n < roots * 4 else roots + (n * 7) % (n - roots))
    return numpy.array(parents, dtype=numpy.intp)


HIERARCHIES = {
    'random': lambda count, seed: random_hierarchy(count, seed),
    'chains': lambda count, seed: chains(count),
    'wide': lambda count, seed: wide(count),
}


# ------------------------------------------------------------------ a frame

class Scene(object):
    """Fields and local boxes of count nodes, and a camera, from a seed."""

    def __init__(self, parents, seed):
        self.random = numpy.random.RandomState(seed)
        self.parents = parents
        count = len(parents)
        self.translations = self.random.uniform(-20, 20, (count, 3))
        self.rotations = numpy.column_stack([self.random.normal(size=(count, 3)), self.random.uniform(-3, 3, count)])
        self.scales = self.random.uniform(0.5, 1.5, (count, 3))
        self.lows = self.random.uniform(-1, 0, (count, 3))
        self.highs = self.lows + self.random.uniform(0.1, 1, (count, 3))
        self.move_camera()

    def move_camera(self):
        view = affinekit.transformMatrix(translation=self.random.uniform(-5, 5, 3),
                                         rotation=[0.0, 1.0, 0.0, self.random.uniform(-1, 1)])[1]
        near, far = 0.5, 60.0
        projection = numpy.array([[1.5, 0, 0, 0], [0, 2, 0, 0], [0, 0, -(far + near) / (far - near), -1],
                                  [0, 0, -2 * far * near / (far - near), 0]])
        self.camera = view.dot(projection)

    def change(self, rows):
        """New fields for the listed rows, now and then a value at an edge."""
        listed = oracle.selected_rows(rows, len(self.parents))
        count = len(listed)
        self.translations[listed] = self.random.uniform(-20, 20, (count, 3))
        self.rotations[listed, 3] = self.random.uniform(-3, 3, count)
        self.scales[listed] = self.random.uniform(0.5, 1.5, (count, 3))
        if count and self.random.rand() < 0.2:
            self.scales[listed[0], self.random.randint(3)] = self.random.choice([0.0, -0.0, numpy.inf, 1e300])


def whole_frame(scene):
    """Every buffer of the frame, computed afresh."""
    local = affinekit.transformMatrices(scene.translations, scene.rotations, scene.scales)
    world = affinekit.worldMatrices(scene.parents, local[0], local[1])
    boxes = affinekit.transformBoxes(world[0], scene.lows, scene.highs)
    planes = planesieve.frustumPlanes(scene.camera)
    verdicts = planesieve.planeCullBoxes(planes, boxes[0], boxes[1])
    return [local[0], local[1], world[0], world[1], boxes[0], boxes[1], planes, verdicts]


class IncrementalFrame(object):
    """The frame's buffers, kept and updated with rows=."""

    def __init__(self, scene):
        self.scene = scene
        self.buffers = [numpy.array(buffer) for buffer in whole_frame(scene)]

    def update(self, changed, camera_moved):
        scene = self.scene
        local, local_inverse, world, world_inverse, lows, highs, planes, verdicts = self.buffers
        affinekit.transformMatrices(scene.translations, scene.rotations, scene.scales, out=(local, local_inverse),
                                    rows=changed)
        moved = affinekit.subtreeRows(scene.parents, changed)
        affinekit.worldMatrices(scene.parents, local, local_inverse, out=(world, world_inverse), rows=moved)
        affinekit.transformBoxes(world, scene.lows, scene.highs, out=(lows, highs), rows=moved)
        if camera_moved:
            planesieve.frustumPlanes(scene.camera, out=planes)
            planesieve.planeCullBoxes(planes, lows, highs, out=verdicts)
        else:
            planesieve.planeCullBoxes(planes, lows, highs, out=verdicts, rows=moved)
        return moved


def change_set(random, count):
    """Rows as a scene library may give them: none, one, repeated,
    unsorted, a mask, every row, of assorted integer types."""
    kind = random.choice(['empty', 'single', 'repeated', 'unsorted', 'mask', 'complete', 'int32'])
    some = random.choice(count, size=random.randint(1, max(2, count // 8)), replace=True)
    if kind == 'empty':
        return kind, [[], numpy.array([], dtype=numpy.intp), numpy.zeros(count, dtype=bool)][random.randint(3)]
    if kind == 'single':
        return kind, [int(some[0])]
    if kind == 'repeated':
        return kind, list(some) + list(some[:3])
    if kind == 'unsorted':
        return kind, numpy.array(sorted(set(some.tolist()), reverse=True))
    if kind == 'mask':
        return kind, random.rand(count) < 0.1
    if kind == 'complete':
        return kind, [numpy.arange(count), numpy.ones(count, dtype=bool)][random.randint(2)]
    return kind, some.astype(numpy.int32)


@pytest.mark.kernels
@given(seed=st.integers(0, 2 ** 31 - 1), shape=st.sampled_from(sorted(HIERARCHIES)),
       count=st.sampled_from([1, 9, 40, 130]))
def test_frames_of_changed_rows_are_the_whole_frame(seed, shape, count):
    scene = Scene(HIERARCHIES[shape](count, seed), seed)
    frame = IncrementalFrame(scene)
    random = numpy.random.RandomState(seed + 1)
    for _ in range(12):
        kind, changed = change_set(random, count)
        scene.change(changed)
        camera_moved = random.rand() < 0.3
        if camera_moved:
            scene.move_camera()
        moved = frame.update(changed, camera_moved)
        assert moved.tolist() == oracle.subtree_rows(scene.parents, changed), kind
        for name, kept, fresh in zip(['local', 'localInverse', 'world', 'worldInverse', 'lows', 'highs', 'planes',
                                      'verdicts'], frame.buffers, whole_frame(scene)):
            assert same_bits(kept, fresh), (kind, name)


def test_every_descendant_of_sibling_branches_is_in_the_subtree():
    """Two sibling branches under one changed node, their rows interleaved;
    changing the parent reaches the descendants of the earlier branch too,
    and so do changes in both branches at once."""
    #        0
    #      /   \
    #     1     2
    #    / \   / \
    #   3   5 4   6
    #   |       |
    #   7       8
    parents = [-1, 0, 0, 1, 2, 1, 2, 3, 6]
    assert affinekit.subtreeRows(parents, [0]).tolist() == list(range(9))
    assert affinekit.subtreeRows(parents, [1]).tolist() == [1, 3, 5, 7]
    assert affinekit.subtreeRows(parents, [2, 1]).tolist() == [1, 2, 3, 4, 5, 6, 7, 8]
    assert affinekit.subtreeRows(parents, [3, 6]).tolist() == [3, 6, 7, 8]
    scene = Scene(numpy.array(parents, dtype=numpy.intp), 5)
    frame = IncrementalFrame(scene)
    for changed in ([1], [0], [2, 1], [6, 3]):
        scene.change(changed)
        frame.update(changed, camera_moved=False)
        assert all(same_bits(kept, fresh) for kept, fresh in zip(frame.buffers, whole_frame(scene)))


# ----------------------------------------------------- rows, function by function

TABLE_FUNCTIONS = {
    'transMatrices': lambda data, **kw: affinekit.transMatrices(data['vectors'][:, :3], **kw),
    'scaleMatrices': lambda data, **kw: affinekit.scaleMatrices(data['vectors'][:, :3], **kw),
    'rotMatrices': lambda data, **kw: affinekit.rotMatrices(data['vectors'], **kw),
    'transformMatrices': lambda data, **kw: affinekit.transformMatrices(
        data['vectors'][:, :3], data['vectors'], data['vectors'][:, 1:], **kw),
    'transformBoxes': lambda data, **kw: affinekit.transformBoxes(data['matrices'], data['lows'], data['highs'], **kw),
    'planeCullBoxes': lambda data, **kw: planesieve.planeCullBoxes(data['planes'], data['lows'], data['highs'], **kw),
    'planeCullMany': lambda data, **kw: planesieve.planeCullMany(data['planes'], data['tables'], **kw),
    'planeCullMany, long tables': lambda data, **kw: planesieve.planeCullMany(data['planes'], data['long'], **kw),
}


def table_data(count, seed):
    random = numpy.random.RandomState(seed)
    lows = random.uniform(-2, 1, (count, 3))
    highs = lows + random.uniform(0, 1.5, (count, 3))
    vectors = random.uniform(-2, 2, (count, 4))
    vectors[::5] = 0.0     # identities (and axes of no rotation, with a zero angle)
    return {'vectors': vectors, 'matrices': random.uniform(-2, 2, (count, 4, 4)), 'lows': lows, 'highs': highs,
            'planes': numpy.array([[1, 0, 0, 1], [-1, 0, 0, 1], [0, 1, 0, 1], [0, -1, 0, 1.0]]),
            'tables': random.uniform(-2, 2, (count, 8, 3)), 'long': random.uniform(-2, 2, (count, 20, 4))}


def filled_like(result, random):
    """out= buffers like the result, holding values a call must not touch."""
    results = result if isinstance(result, tuple) else (result,)
    buffers = []
    for array in results:
        if array is None:
            buffers.append(None)
        elif array.dtype == numpy.float64:
            buffers.append(random.uniform(-9, 9, array.shape))
        else:
            buffers.append(random.randint(-99, 99, array.shape).astype(array.dtype))
    return tuple(buffers) if isinstance(result, tuple) else buffers[0]


ROWS_GIVEN = {
    'indices': lambda count: [count - 1, 0, count // 2],
    'repeated': lambda count: [count // 3, count // 3, 1, count // 3],
    'int8': lambda count: numpy.array([1, 0], dtype=numpy.int8),
    'uint16': lambda count: numpy.array([count - 1], dtype=numpy.uint16),
    'mask': lambda count: numpy.arange(count) % 3 == 1,
    'empty list': lambda count: [],
    'every row': lambda count: numpy.arange(count)[::-1],
}


@pytest.mark.kernels
@pytest.mark.parametrize('function', sorted(TABLE_FUNCTIONS))
@pytest.mark.parametrize('given_rows', sorted(ROWS_GIVEN))
@pytest.mark.parametrize('count', [5, 40])
def test_only_the_listed_rows_are_written(function, given_rows, count):
    data = table_data(count, sum(map(ord, function + given_rows)) + count)
    call = TABLE_FUNCTIONS[function]
    whole = call(data)
    random = numpy.random.RandomState(count)
    out = filled_like(whole, random)
    before = [None if array is None else array.copy() for array in (out if isinstance(out, tuple) else (out,))]
    rows = ROWS_GIVEN[given_rows](count)
    result = call(data, out=out, rows=rows)
    listed = oracle.selected_rows(rows, count)
    for kept, was, fresh in zip(result if isinstance(result, tuple) else (result,), before,
                                whole if isinstance(whole, tuple) else (whole,)):
        if kept is None:
            continue
        others = [n for n in range(count) if n not in listed]
        assert same_bits(kept[listed], fresh[listed])
        assert same_bits(kept[others], was[others])


@pytest.mark.kernels
@given(seed=st.integers(0, 2 ** 31 - 1), inverses=st.booleans())
def test_world_rows_read_their_parents_as_out_holds_them(seed, inverses):
    """Rows computed in increasing order, each from its parent's row of out
    as it stands then: recomputed in this call, or kept from before."""
    random = numpy.random.RandomState(seed)
    count = 30
    parents = random_hierarchy(count, seed)
    forwards = random.uniform(-2, 2, (count, 4, 4))
    inverse_tables = random.uniform(-2, 2, (count, 4, 4)) if inverses else None
    world = random.uniform(-2, 2, (count, 4, 4))
    world_inverse = random.uniform(-2, 2, (count, 4, 4)) if inverses else None
    rows = random.choice(count, size=random.randint(0, count), replace=True)
    expected_world = [list(m.ravel()) for m in world]
    expected_inverse = [list(m.ravel()) for m in world_inverse] if inverses else None
    oracle.world_rows(parents, [list(m.ravel()) for m in forwards],
                      [list(m.ravel()) for m in inverse_tables] if inverses else None,
                      expected_world, expected_inverse, rows)
    affinekit.worldMatrices(parents, forwards, inverse_tables, out=(world, world_inverse), rows=rows)
    assert same_bits(world, numpy.array(expected_world).reshape(count, 4, 4))
    if inverses:
        assert same_bits(world_inverse, numpy.array(expected_inverse).reshape(count, 4, 4))


def test_rows_with_out_sharing_an_input():
    """transformBoxes in place (out=(lows, highs)): the listed rows from the
    values as given, the others kept as they were."""
    data = table_data(12, 3)
    expected = affinekit.transformBoxes(data['matrices'], data['lows'], data['highs'])
    lows, highs = data['lows'].copy(), data['highs'].copy()
    affinekit.transformBoxes(data['matrices'], lows, highs, out=(lows, highs), rows=[3, 7])
    assert same_bits(lows[[3, 7]], expected[0][[3, 7]]) and same_bits(highs[[3, 7]], expected[1][[3, 7]])
    assert same_bits(lows[:3], data['lows'][:3]) and same_bits(highs[8:], data['highs'][8:])
    memory = numpy.array([0.5, -0.25, 0.0, 1.0, 2.0, 3.0])
    table = memory.reshape(2, 3)
    verdicts = memory.view(numpy.intp)[:2]           # out is the lows' first values
    kept = int(verdicts[1])
    expected = planesieve.planeCullBoxes(data['planes'], table.copy(), table + 1)
    planesieve.planeCullBoxes(data['planes'], table, table + 1, out=verdicts, rows=[0])
    assert verdicts.tolist() == [expected[0], kept]


def test_parents_and_rows_in_the_memory_of_out_are_read_before_it_is_written():
    forwards = numpy.random.RandomState(2).uniform(-2, 2, (4, 4, 4))
    world = numpy.zeros((4, 4, 4))
    indices = world.view(numpy.intp).ravel()
    indices[:6] = [-1, 0, 1, 2, 3, 1]               # parents, then rows
    parents, rows = indices[:4], indices[4:6]
    expected = [list(m.ravel()) for m in world]
    oracle.world_rows(parents.tolist(), [list(m.ravel()) for m in forwards], None, expected, None, rows.tolist())
    affinekit.worldMatrices(parents, forwards, out=(world, None), rows=rows)
    assert same_bits(world, numpy.array(expected).reshape(4, 4, 4))


# ------------------------------------------------------------- subtreeRows

@given(seed=st.integers(0, 2 ** 31 - 1), count=st.integers(0, 60), mask=st.booleans())
def test_subtree_rows_match_the_statement(seed, count, mask):
    random = numpy.random.RandomState(seed)
    parents = random_hierarchy(count, seed)
    rows = (random.rand(count) < 0.1) if mask else random.choice(max(count, 1), size=random.randint(0, 5))
    if not mask and count == 0:
        rows = []
    result = affinekit.subtreeRows(parents, rows)
    assert type(result) is numpy.ndarray and result.dtype == INTP and result.ndim == 1
    assert result.tolist() == oracle.subtree_rows(parents, rows)


# ------------------------------------------------------------------ errors

PARENTS = numpy.array([-1, 0, 0, 1])
FOUR = {'vectors': numpy.ones((4, 4)), 'matrices': numpy.ones((4, 4, 4)), 'lows': numpy.zeros((4, 3)),
        'highs': numpy.ones((4, 3)), 'planes': numpy.ones((2, 4)), 'tables': numpy.ones((4, 8, 3)),
        'long': numpy.ones((4, 20, 3))}
CALLS = dict(TABLE_FUNCTIONS, worldMatrices=lambda data, **kw: affinekit.worldMatrices(
    PARENTS, data['matrices'], data['matrices'], **kw))
RANGE = 'rows[%d] is %d: a row must be from 0 to 3'


@pytest.mark.parametrize('rows, error, message', [
    ([1, 4], IndexError, RANGE % (1, 4)),
    ([0, -1], IndexError, RANGE % (1, -1)),
    ([0.0, 1.0], TypeError, 'rows must be an integer index array or a boolean mask of 4 values, not of type numpy.float64'),
    (numpy.array([1], dtype=numpy.uint64), TypeError,
     'rows must be an integer index array or a boolean mask of 4 values, not of type numpy.uint64'),
    ([True, False], ValueError, 'rows must be a boolean mask of 4 values, one a row, not 2'),
    ([[0, 1]], ValueError, 'rows must be an integer index array or a boolean mask of 4 values ('),
    (3, ValueError, 'rows must be an integer index array or a boolean mask of 4 values ('),
], ids=['past the end', 'negative', 'floats', 'uint64', 'short mask', 'nested', 'a number'])
@pytest.mark.parametrize('function', sorted(CALLS))
def test_rows_errors(function, rows, error, message):
    out = filled_like(CALLS[function](FOUR), numpy.random.RandomState(0))
    with pytest.raises(error) as raised:
        CALLS[function](FOUR, out=out, rows=rows)
    assert type(raised.value) is error and str(raised.value).startswith(message)


@pytest.mark.parametrize('function', sorted(CALLS))
def test_rows_need_out(function):
    with pytest.raises(TypeError) as raised:
        CALLS[function](FOUR, rows=[0])
    assert str(raised.value) == ('rows needs out=: only the listed rows of out are written, the others keep '
                                 'their values')


@pytest.mark.parametrize('args, error, message', [
    ((PARENTS, [4]), IndexError, RANGE % (0, 4)),
    ((PARENTS, None), TypeError, 'rows must be an integer index array or a boolean mask of 4 values, not None'),
    ((PARENTS, [True]), ValueError, 'rows must be a boolean mask of 4 values, one a row, not 1'),
    (([-1, 1], [0]), ValueError, 'parents[1] is 1: a parent must be -1 (a root) or an earlier row'),
    (([0.5], [0]), TypeError, 'parents must be a one-dimensional table of integers (N,), not of type numpy.float64'),
    (([], [0]), IndexError, 'rows[0] is 0: there are no rows'),
], ids=['range', 'None', 'mask', 'parent', 'parents type', 'no rows'])
def test_subtree_rows_errors(args, error, message):
    with pytest.raises(error) as raised:
        affinekit.subtreeRows(*args)
    assert type(raised.value) is error and str(raised.value) == message


# --------------------------------------------------------- reference counts

ROWS = numpy.array([2, 0], dtype=numpy.int32)
MASK = numpy.array([True, False, True, False])
OUTS = {function: filled_like(CALLS[function](FOUR), numpy.random.RandomState(1)) for function in CALLS}


@pytest.mark.parametrize('label, call', [
    ('subtree', lambda: affinekit.subtreeRows(PARENTS, ROWS)),
    ('subtree mask', lambda: affinekit.subtreeRows(PARENTS, MASK)),
    ('subtree refused', lambda: affinekit.subtreeRows(PARENTS, [9])),
] + [('%s %s' % (function, kind), (lambda function=function, rows=rows: CALLS[function](
    FOUR, out=OUTS[function], rows=rows))) for function in sorted(CALLS)
     for kind, rows in [('indices', ROWS), ('mask', MASK), ('refused', [7]), ('no rows', None)]])
def test_reference_counts_stay_balanced(refcounts, label, call):
    refcounts([PARENTS, ROWS, MASK] + list(FOUR.values()), ignoring_refusals(call), repeat=50)
