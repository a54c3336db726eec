"""Hierarchies of boxes: subtreeBoxes (the box around each node's subtree,
and with rows= what changed), depthFirstOrder, and cullTree and visibleRows,
which must give planeCullBoxes's verdicts for every input while settling
whole subtrees by their boxes. Each against its plain statement in
tests/oracle.py, on random hierarchies in any order and depth-first; the
tests of cullTree and visibleRows, whose walk scans on the box kernel, run
on every kernel (test_kernels.py)."""
import math

import numpy
import pytest
from hypothesis import given, strategies as st

import affinekit
import oracle
import planesieve
from affinekit import depthFirstOrder, subtreeBoxes
from conftest import WINDOWS, ignoring_refusals
from planesieve import cullTree, planeCullBoxes, visibleRows

NAN = float('nan')
INF = float('inf')
INTP = numpy.dtype(numpy.intp)

SPECIAL = [NAN, INF, -INF, 0.0, -0.0, 1e308, -1e308, 5e-324, -5e-324, 1e-300]
CUBE_FRUSTUM = numpy.array([[1, 0, 0, 1], [-1, 0, 0, 1], [0, 1, 0, 1], [0, -1, 0, 1],
                            [0, 0, 1, 1], [0, 0, -1, 1]], dtype=float)


def same_values(actual, expected):
    """Equal as values: -0.0 equals 0.0, and every NaN one NaN."""
    actual, expected = numpy.asarray(actual, float), numpy.asarray(expected, float).reshape(numpy.shape(actual))
    return bool(((actual == expected) | (numpy.isnan(actual) & numpy.isnan(expected))).all())


def assert_subtree_boxes(parents, lows, highs, result):
    expected = oracle.subtree_boxes(list(parents), lows, highs)
    assert type(result) is tuple and len(result) == 2
    for table, values in zip(result, expected):
        assert table.dtype == numpy.float64 and table.shape == (len(parents), 3)
        assert same_values(table, values)


# -------------------------------------------------------------- hierarchies

def numbers(special=True):
    finite = st.floats(-8.0, 8.0, allow_nan=False)
    return st.one_of(finite, st.sampled_from(SPECIAL)) if special else finite


@st.composite
def hierarchies(draw, most=24, depth_first=None):
    """Parents of up to most nodes, each -1 or an earlier row, laid out as
    drawn or depth-first."""
    count = draw(st.integers(0, most))
    parents = [draw(st.integers(-1, n - 1)) for n in range(count)]
    if depth_first is None:
        depth_first = draw(st.booleans())
    if depth_first:
        parents = oracle.depth_first_order(parents)[1]
    return numpy.array(parents, dtype=numpy.intp)


@st.composite
def boxes(draw, count, special=True):
    """lows and highs of count boxes, some inverted, some flat."""
    values = st.lists(numbers(special), min_size=3 * count, max_size=3 * count)
    lows = numpy.array(draw(values), dtype=float).reshape(count, 3)
    highs = numpy.array(draw(values), dtype=float).reshape(count, 3)
    return lows, highs


@st.composite
def scenes(draw, special=True):
    """A hierarchy, its boxes, planes and a tolerance."""
    parents = draw(hierarchies())
    lows, highs = draw(boxes(len(parents), special))
    plane_count = draw(st.integers(0, 8))
    planes = numpy.array(draw(st.lists(numbers(special), min_size=4 * plane_count, max_size=4 * plane_count)),
                         dtype=float).reshape(plane_count, 4)
    tolerance = draw(st.one_of(st.sampled_from([0.0, -0.0, 0.5, -0.5, INF, -INF]), st.floats(-2, 2)))
    return parents, lows, highs, planes, tolerance


# ---------------------------------------------------------- subtreeBoxes

@given(hierarchies(), st.data())
def test_subtree_boxes_are_the_statement(parents, data):
    lows, highs = data.draw(boxes(len(parents)))
    assert_subtree_boxes(parents, lows, highs, subtreeBoxes(parents, lows, highs))


@given(hierarchies(most=30), st.data())
def test_subtree_boxes_rows_follow_changes_frame_after_frame(parents, data):
    """Boxes changed a few rows at a time, each call listing the changed
    rows (or their subtrees), keep out equal to a whole call."""
    count = len(parents)
    lows, highs = data.draw(boxes(count))
    out = subtreeBoxes(parents, lows, highs)
    for _ in range(data.draw(st.integers(1, 6))):
        changed = data.draw(st.lists(st.integers(0, max(count - 1, 0)), max_size=min(count, 5))) if count else []
        lows[changed], highs[changed] = data.draw(boxes(len(changed)))
        # the changed rows as given, their subtrees, or either as a mask
        kind = data.draw(st.integers(0, 3))
        rows = affinekit.subtreeRows(parents, numpy.array(changed, dtype=numpy.intp)) if kind % 2 else changed
        if kind >= 2 and count:
            mask = numpy.zeros(count, dtype=bool)
            mask[numpy.asarray(rows, dtype=numpy.intp)] = True
            rows = mask
        result = subtreeBoxes(parents, lows, highs, out=out, rows=rows)
        assert result[0] is out[0] and result[1] is out[1]
        whole = subtreeBoxes(parents, lows, highs)
        assert same_values(result[0], whole[0]) and same_values(result[1], whole[1])
    assert_subtree_boxes(parents, lows, highs, out)


@pytest.mark.parametrize('parents', [
    [-1, 0, 1, 2, 3],           # a chain
    [-1, 0, 0, 0, 0],           # a star
    [-1, -1, -1],               # roots only
    [-1, 0, -1, 1, 2, 0, 3],    # not depth-first: children after their parents' siblings
], ids=['chain', 'star', 'roots', 'interleaved'])
def test_subtree_boxes_of_shapes(parents):
    lows = numpy.arange(3.0 * len(parents)).reshape(-1, 3)
    highs = lows[::-1] * -1.0
    assert_subtree_boxes(parents, lows, highs, subtreeBoxes(parents, lows, highs))


def test_subtree_boxes_carry_nan_and_order_each_box():
    parents = [-1, 0, 0]
    lows = numpy.array([[0.0, 0.0, 0.0], [NAN, 1.0, -0.0], [2.0, -INF, 5.0]])
    highs = numpy.array([[1.0, 1.0, 1.0], [1.0, 0.5, 0.0], [-3.0, 2.0, 4.0]])
    subtree_lows, subtree_highs = subtreeBoxes(parents, lows, highs)
    assert same_values(subtree_lows, [[NAN, -INF, -0.0], [NAN, 0.5, -0.0], [-3.0, -INF, 4.0]])
    assert same_values(subtree_highs, [[NAN, 2.0, 5.0], [NAN, 1.0, 0.0], [2.0, 2.0, 5.0]])


def test_subtree_boxes_write_out_that_shares_memory_with_the_boxes():
    parents = numpy.array([-1, 0, 1, 0], dtype=numpy.intp)
    random = numpy.random.RandomState(3)
    lows, highs = random.uniform(-1, 1, (4, 3)), random.uniform(-1, 1, (4, 3))
    expected = subtreeBoxes(parents, lows, highs)
    result = subtreeBoxes(parents, lows, highs, out=(lows, highs))
    assert result[0] is lows and same_values(lows, expected[0]) and same_values(highs, expected[1])
    # rows= keeps the rows of out not recomputed, even when out is the input
    lows, highs = random.uniform(-1, 1, (4, 3)), random.uniform(-1, 1, (4, 3))
    kept = lows[1].copy()
    subtreeBoxes(parents, lows, highs, out=(lows, highs), rows=[3])
    assert same_values(lows[1], kept)


# -------------------------------------------------------- depthFirstOrder

@given(hierarchies(most=40, depth_first=False))
def test_depth_first_order_is_the_statement(parents):
    order, ordered_parents = depthFirstOrder(parents)
    expected_order, expected_parents = oracle.depth_first_order(list(parents))
    for result, expected in ((order, expected_order), (ordered_parents, expected_parents)):
        assert result.dtype == INTP and result.tolist() == expected
    # laid out again, the hierarchy is its own depth-first order
    assert depthFirstOrder(ordered_parents)[0].tolist() == list(range(len(parents)))


# ------------------------------------------------- cullTree and visibleRows

def assert_tree_verdicts(planes, parents, lows, highs, tolerance):
    subtree_lows, subtree_highs = subtreeBoxes(parents, lows, highs)
    expected = oracle.plane_cull_boxes(planes, lows, highs, tolerance)
    verdicts = cullTree(planes, parents, lows, highs, subtree_lows, subtree_highs, tolerance)
    assert verdicts.dtype == INTP and verdicts.tolist() == expected
    assert planeCullBoxes(planes, lows, highs, tolerance).tolist() == expected
    rows = visibleRows(planes, parents, lows, highs, subtree_lows, subtree_highs, tolerance=tolerance)
    assert rows.dtype == INTP and rows.tolist() == [n for n, verdict in enumerate(expected) if verdict < 0]


@pytest.mark.kernels
@given(scenes())
def test_tree_verdicts_are_plane_cull_boxes_for_every_input(scene):
    parents, lows, highs, planes, tolerance = scene
    assert_tree_verdicts(planes, parents, lows, highs, tolerance)


@pytest.mark.kernels
@given(scenes(special=False))
def test_tree_verdicts_of_finite_scenes(scene):
    """Finite values, where subtrees are settled whole most often."""
    parents, lows, highs, planes, tolerance = scene
    assert_tree_verdicts(planes, parents, lows, highs, tolerance)


def clustered_scene(count, seed, depth_first=True):
    """Nodes near their parents, each subtree in a small region: the walk
    skips whole subtrees outside a plane and wholly inside all of them."""
    random = numpy.random.RandomState(seed)
    parents = numpy.array([-1 if n < 4 else random.randint(max(0, n // 4 - 8), n // 2) for n in range(count)],
                          dtype=numpy.intp)
    centres = numpy.zeros((count, 3))
    for n in range(count):
        base = centres[parents[n]] if parents[n] >= 0 else numpy.zeros(3)
        centres[n] = base + random.uniform(-1, 1, 3) * (3.0 if parents[n] < 0 else 0.6)
    if depth_first:
        order, parents = depthFirstOrder(parents)
        centres = centres[order]
    half = random.uniform(0.05, 0.3, (count, 3))
    return parents, centres - half, centres + half


@pytest.mark.kernels
@pytest.mark.parametrize('depth_first', [True, False], ids=['depth-first', 'any order'])
@pytest.mark.parametrize('tolerance', [0.0, 0.3, -0.3])
def test_tree_verdicts_of_a_clustered_scene(depth_first, tolerance):
    parents, lows, highs = clustered_scene(600, 5, depth_first)
    planes = CUBE_FRUSTUM * [1, 1, 1, 2.5]
    expected = planeCullBoxes(planes, lows, highs, tolerance)
    assert 0 < (expected < 0).sum() < len(parents) and (expected > 0).any()
    subtree_lows, subtree_highs = subtreeBoxes(parents, lows, highs)
    assert cullTree(planes, parents, lows, highs, subtree_lows, subtree_highs, tolerance).tolist() == expected.tolist()
    rows = visibleRows(planes, parents, lows, highs, subtree_lows, subtree_highs, tolerance)
    assert rows.tolist() == numpy.flatnonzero(expected < 0).tolist()


@pytest.mark.kernels
@pytest.mark.parametrize('row', [1, 2, 7, 8, 9, 15, 16, 17, 24, 40, 63, 99])
def test_a_subtree_skipped_whole_ends_at_the_first_row_outside_it(row):
    """A chain of 100 boxes outside the first plane is settled in one step;
    a new root at any row (the scan's steps and its last rows) ends it
    there, and a refused parent there is reported, whichever kernel scans."""
    parents = numpy.arange(-1, 99)
    lows = numpy.full((100, 3), 5.0)
    lows[row:] = 0.0    # the rows from the new root on are in view
    highs = lows + 0.5
    parents[row] = -1
    subtree = subtreeBoxes(parents, lows, highs)
    expected = planeCullBoxes(CUBE_FRUSTUM, lows, highs)
    assert expected.tolist() == [1] * row + [-1] * (100 - row)
    assert cullTree(CUBE_FRUSTUM, parents, lows, highs, *subtree).tolist() == expected.tolist()
    assert visibleRows(CUBE_FRUSTUM, parents, lows, highs, *subtree).tolist() == list(range(row, 100))
    for refused in (row, -2, 100 + row) + INT64_EXTREMES:
        parents[row] = refused
        for function in (cullTree, visibleRows):
            with pytest.raises(ValueError) as raised:
                function(CUBE_FRUSTUM, parents, lows, highs, *subtree)
            assert str(raised.value) == PARENT % (row, refused)


@pytest.mark.kernels
def test_many_planes_are_tested_box_by_box():
    """More planes than the walk keeps: every box tested, same verdicts."""
    parents, lows, highs = clustered_scene(200, 6)
    angles = numpy.linspace(0, 2 * math.pi, 70, endpoint=False)
    planes = numpy.stack([numpy.cos(angles), numpy.sin(angles), numpy.zeros(70), numpy.full(70, 2.0)], axis=1)
    subtree = subtreeBoxes(parents, lows, highs)
    expected = planeCullBoxes(planes, lows, highs)
    assert cullTree(planes, parents, lows, highs, *subtree).tolist() == expected.tolist()
    assert visibleRows(planes, parents, lows, highs, *subtree).tolist() == numpy.flatnonzero(expected < 0).tolist()
    with pytest.raises(ValueError) as raised:
        cullTree(planes, [-1, 1], lows[:2], highs[:2], subtree[0][:2], subtree[1][:2])
    assert str(raised.value) == PARENT % (1, 1)


@pytest.mark.kernels
def test_cull_tree_out_and_out_sharing_memory_with_an_input():
    parents, lows, highs = clustered_scene(100, 7)
    subtree = subtreeBoxes(parents, lows, highs)
    expected = planeCullBoxes(CUBE_FRUSTUM, lows, highs)
    out = numpy.full(len(parents), 99, dtype=numpy.intp)
    assert cullTree(CUBE_FRUSTUM, parents, lows, highs, *subtree, out=out) is out
    assert out.tolist() == expected.tolist()
    # out is the parents table itself: the walk reads the parents given
    shared = parents.copy()
    assert cullTree(CUBE_FRUSTUM, shared, lows, highs, *subtree, out=shared) is shared
    assert shared.tolist() == expected.tolist()


# ------------------------------------------------------------------ errors

PARENT = 'parents[%d] is %d: a parent must be -1 (a root) or an earlier row'
# The messages print a C long, 32 bits on Windows.
INT64_EXTREMES = () if WINDOWS else (-2 ** 63, 2 ** 63 - 1)
BOX = numpy.zeros((2, 3))
TREE = [-1, 0]


@pytest.mark.parametrize('call, error, message', [
    (lambda: subtreeBoxes([-1, 2], BOX, BOX), ValueError, PARENT % (1, 2)),
    (lambda: subtreeBoxes([0.5, 1], BOX, BOX), TypeError,
     'parents must be a one-dimensional table of integers (N,), not of type numpy.float64'),
    (lambda: subtreeBoxes(TREE, numpy.zeros((2, 2)), BOX), TypeError,
     'lows must be an x*3 or x*4 array, second dimension was 2'),
    (lambda: subtreeBoxes(TREE, BOX, numpy.zeros((3, 3))), ValueError,
     'lows and highs must have the same number of rows, not 2 and 3'),
    (lambda: subtreeBoxes([-1], BOX, BOX), ValueError,
     'lows has 2 boxes and parents 1: they must have the same length'),
    (lambda: subtreeBoxes(TREE, BOX, BOX, rows=[0]), TypeError,
     'rows needs out=: only the listed rows of out are written, the others keep their values'),
    (lambda: subtreeBoxes(TREE, BOX, BOX, out=(BOX.copy(), BOX.copy()), rows=[2]), IndexError,
     'rows[0] is 2: a row must be from 0 to 1'),
    (lambda: subtreeBoxes(TREE, BOX, BOX, out=BOX.copy()), TypeError,
     'out must be a pair of float64 arrays (subtreeLows, subtreeHighs)'),
    (lambda: subtreeBoxes(TREE, BOX, BOX, out=(numpy.zeros((3, 3)), numpy.zeros((3, 3)))), ValueError,
     'out arrays must have shape (2, 3)'),
    (lambda: depthFirstOrder([-1, -2]), ValueError, PARENT % (1, -2)),
    (lambda: depthFirstOrder([[-1]]), ValueError, None),
    (lambda: cullTree([[1, 0, 0]], TREE, BOX, BOX, BOX, BOX), TypeError,
     'Frustum must be an x*4 array, second dimension was 3'),
    (lambda: cullTree(CUBE_FRUSTUM, [-1, 1], BOX, BOX, BOX, BOX), ValueError, PARENT % (1, 1)),
    (lambda: visibleRows(CUBE_FRUSTUM, [0, 0], BOX, BOX, BOX, BOX), ValueError, PARENT % (0, 0)),
    (lambda: cullTree(CUBE_FRUSTUM, ['a', 'b'], BOX, BOX, BOX, BOX), TypeError, None),
    (lambda: cullTree(CUBE_FRUSTUM, TREE, BOX, BOX, numpy.zeros((2, 5)), BOX), TypeError,
     'subtreeLows must be an x*3 or x*4 array, second dimension was 5'),
    (lambda: visibleRows(CUBE_FRUSTUM, TREE, BOX, BOX, BOX, numpy.zeros((1, 3))), ValueError,
     'subtreeHighs has 1 boxes and parents 2: they must have the same length'),
    (lambda: cullTree(CUBE_FRUSTUM, [-1], BOX, BOX, BOX, BOX), ValueError,
     'lows has 2 boxes and parents 1: they must have the same length'),
    (lambda: cullTree(CUBE_FRUSTUM, TREE, BOX, BOX, 'x', BOX), ValueError, None),
    (lambda: cullTree(CUBE_FRUSTUM, TREE, BOX, BOX, BOX, BOX, NAN), ValueError,
     'cullTree tolerance must be a number, not NaN'),
    (lambda: visibleRows(CUBE_FRUSTUM, TREE, BOX, BOX, BOX, BOX, tolerance=NAN), ValueError,
     'visibleRows tolerance must be a number, not NaN'),
    (lambda: cullTree(CUBE_FRUSTUM, TREE, BOX, BOX, BOX, BOX, out=numpy.zeros(2)), TypeError,
     'out must be an intp array'),
    (lambda: cullTree(CUBE_FRUSTUM, TREE, BOX, BOX, BOX, BOX, out=numpy.zeros(3, numpy.intp)), ValueError,
     'out must be a one-dimensional array of length 2'),
], ids=lambda value: '' if callable(value) else None)
def test_errors_name_the_argument(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message


@pytest.mark.parametrize('parents, rows, refused', [
    ([-1, 0, 5, 1], [3], 2),      # met by the pass over the rows from the first recomputed one
    ([-1, -5, -1, 2], [3], 1),    # before the first recomputed row
    ([-1, 0, 1, 3], [3], 3),      # on the way up from a listed row
    ([-1, 7, 0, 9], [2], 1),      # the first of two
])
def test_rows_calls_refuse_parents_anywhere_and_write_nothing(parents, rows, refused):
    """With rows=, parents is checked as the rows are read, the others apart:
    every refused table is refused, with its first refused row, and out
    is left as it was; subtreeRows likewise."""
    boxes = numpy.arange(12.0).reshape(4, 3)
    out = (numpy.full((4, 3), 7.0), numpy.full((4, 3), 7.0))
    with pytest.raises(ValueError) as raised:
        subtreeBoxes(parents, boxes, boxes, out=out, rows=rows)
    assert str(raised.value) == PARENT % (refused, parents[refused])
    assert (out[0] == 7.0).all() and (out[1] == 7.0).all()
    with pytest.raises(ValueError) as raised:
        affinekit.subtreeRows(parents, rows)
    assert str(raised.value) == PARENT % (refused, parents[refused])


@pytest.mark.kernels
def test_a_refused_parent_leaves_earlier_verdicts_written():
    """The walk checks each parent as it reaches it; the rows before the
    first refused one have their verdicts, the others keep out's values."""
    out = numpy.full(3, 7, dtype=numpy.intp)
    with pytest.raises(ValueError):
        cullTree(CUBE_FRUSTUM, [-1, 0, 5], numpy.zeros((3, 3)), numpy.zeros((3, 3)), numpy.zeros((3, 3)),
                 numpy.zeros((3, 3)), out=out)
    assert out.tolist() == [-1, -1, 7]


# --------------------------------------------------------- reference counts

PARENTS = numpy.array([-1, 0, 1, 0], dtype=numpy.intp)
LOWS = numpy.arange(12.0).reshape(4, 3) - 6
HIGHS = LOWS + 1
SUBTREE = subtreeBoxes(PARENTS, LOWS, HIGHS)
OUT = (numpy.zeros((4, 3)), numpy.zeros((4, 3)))
VERDICTS = numpy.zeros(4, dtype=numpy.intp)


@pytest.mark.parametrize('label, call', [
    ('subtreeBoxes', lambda: subtreeBoxes(PARENTS, LOWS, HIGHS)),
    ('subtreeBoxes out rows', lambda: subtreeBoxes(PARENTS, LOWS, HIGHS, out=OUT, rows=[2])),
    ('subtreeBoxes refused', lambda: subtreeBoxes(PARENTS, LOWS, HIGHS, out=OUT, rows=[9])),
    ('depthFirstOrder', lambda: depthFirstOrder(PARENTS)),
    ('depthFirstOrder refused', lambda: depthFirstOrder([0])),
    ('cullTree', lambda: cullTree(CUBE_FRUSTUM, PARENTS, LOWS, HIGHS, *SUBTREE)),
    ('cullTree out', lambda: cullTree(CUBE_FRUSTUM, PARENTS, LOWS, HIGHS, *SUBTREE, out=VERDICTS)),
    ('cullTree refused', lambda: cullTree(CUBE_FRUSTUM, [-1, 3, 0, 0], LOWS, HIGHS, *SUBTREE)),
    ('visibleRows', lambda: visibleRows(CUBE_FRUSTUM, PARENTS, LOWS, HIGHS, *SUBTREE)),
    ('visibleRows refused', lambda: visibleRows(CUBE_FRUSTUM, PARENTS, LOWS, HIGHS, SUBTREE[0], HIGHS[:2])),
])
def test_reference_counts_stay_balanced(refcounts, label, call):
    refcounts([PARENTS, LOWS, HIGHS, CUBE_FRUSTUM, VERDICTS] + list(SUBTREE) + list(OUT), ignoring_refusals(call),
              repeat=50)
