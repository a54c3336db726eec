"""Picking: rayBoxes, where a ray first enters each box, and nearestBox, the
nearest box of a hierarchy under a ray, found subtree by subtree. Each
against its plain statement in tests/oracle.py, bit for bit as values (-0.0
equals 0.0); the kernels' tests run on every kernel (test_kernels.py)."""
import numpy
import pytest
from hypothesis import given, strategies as st

import oracle
from affinekit import depthFirstOrder, subtreeBoxes
from conftest import ignoring_refusals
from planesieve import nearestBox, rayBoxes
from test_tree import hierarchies

NAN = float('nan')
INF = float('inf')

# Finite ray values that reach the edges: zeros of both signs, reciprocals
# that overflow (below about 5.6e-309) and the largest values.
RAY_SPECIAL = [0.0, -0.0, 5e-324, -5e-324, 1e-310, -1e-310, 5.6e-309, 1e-300, 1e308, -1e308]
BOX_SPECIAL = [NAN, INF, -INF, 0.0, -0.0, 1e308, -1e308, 5e-324, 1e-300]


def ray_values():
    return st.one_of(st.integers(-16, 16).map(lambda q: q / 4.0), st.floats(-4.0, 4.0, allow_nan=False),
                     st.sampled_from(RAY_SPECIAL))


@st.composite
def rays(draw):
    """An origin and a direction (not all zero) of three finite values."""
    origin = draw(st.lists(ray_values(), min_size=3, max_size=3))
    direction = draw(st.lists(ray_values(), min_size=3, max_size=3).filter(lambda d: any(d)))
    return origin, direction


@st.composite
def limits(draw):
    t_min = draw(st.sampled_from([0.0, -INF, -1.0, 0.5, 2.0]))
    t_max = draw(st.sampled_from([INF, t_min, t_min + 1.5, 3.0]).filter(lambda t: t >= t_min))
    return t_min, t_max


@st.composite
def values_with_specials(draw, shape):
    """Values in quarters from -4 to 4 (so that faces meet the rays' quarter
    origins, and boxes come flat or inverted), from a drawn seed, with a
    few drawn special values at drawn places: a handful of draws for a
    whole table, where one draw a value made the suite's longer profiles long."""
    values = numpy.random.RandomState(draw(st.integers(0, 2 ** 32 - 1))).randint(-16, 17, shape) / 4.0
    size = values.size
    for _ in range(draw(st.integers(0, 6)) if size else 0):
        values.flat[draw(st.integers(0, size - 1))] = draw(st.sampled_from(BOX_SPECIAL))
    return values


@st.composite
def box_tables(draw, most=24, count=None):
    """lows and highs of up to most boxes (enough for every kernel's lanes
    and the rows after them), of width 3 or 4 each."""
    count = draw(st.integers(0, most)) if count is None else count
    widths = draw(st.sampled_from([(3, 3), (3, 4), (4, 3), (4, 4)]))
    return draw(values_with_specials((count, widths[0]))), draw(values_with_specials((count, widths[1])))


def same_values(actual, expected):
    """Equal as values (-0.0 equals 0.0); entries are never NaN."""
    expected = numpy.asarray(expected, dtype=float).reshape(numpy.shape(actual))
    return actual.dtype == numpy.float64 and bool((actual == expected).all())


# ----------------------------------------------------------------- rayBoxes

@pytest.mark.kernels
@given(rays(), box_tables(), limits())
def test_ray_boxes_is_the_statement(ray, tables, t_limits):
    origin, direction = ray
    entries = rayBoxes(origin, direction, tables[0], tables[1], *t_limits)
    assert entries.shape == (len(tables[0]),)
    assert same_values(entries, oracle.ray_boxes(origin, direction, tables[0], tables[1], *t_limits))


@pytest.mark.kernels
@given(st.lists(rays(), min_size=1, max_size=3), box_tables(most=12), st.sampled_from(['origins', 'directions', 'both']))
def test_tables_of_rays_give_a_row_a_ray(ray_list, tables, which):
    origins = [origin for origin, _ in ray_list]
    directions = [direction for _, direction in ray_list]
    origin = origins if which != 'directions' else origins[0]
    direction = directions if which != 'origins' else directions[0]
    entries = rayBoxes(origin, direction, *tables)
    assert entries.shape == (len(ray_list), len(tables[0]))
    assert same_values(entries, oracle.ray_boxes(origin, direction, *tables))


UNIT = ([0.0, 0.0, 0.0], [1.0, 1.0, 1.0])


@pytest.mark.kernels
@pytest.mark.parametrize('origin, direction, box, t_limits, expected', [
    ([-1, 0.5, 0.5], [1, 0, 0], UNIT, (), 1.0),                          # two axes parallel, inside their slabs
    ([-1, 1.5, 0.5], [1, 0, 0], UNIT, (), INF),                          # outside a parallel slab
    ([-1, 1.0, 0.5], [1, -0.0, 0], UNIT, (), 1.0),                       # on a parallel slab's face, -0 direction
    ([-1, 0.5, 0.5], [1, 1e-310, 0], UNIT, (), 1.0),                     # a reciprocal that overflows is parallel
    ([-1, 2.0, 0.5], [1, 1e-310, 0], UNIT, (), INF),
    ([0.5, 0.5, 0.5], [0, 0, 1], UNIT, (), 0.0),                         # inside: entered at tMin
    ([0.5, 0.5, 0.5], [0, 0, 1], UNIT, (-INF, INF), -0.5),
    ([2.0, 0.5, 0.5], [-2, 0, 0], UNIT, (), 0.5),                        # a negative direction
    ([1.0, 0.5, 0.5], [1, 0, 0], UNIT, (), 0.0),                         # on the far face, leaving
    ([1.0, 0.5, 0.5], [1, 0, 0], UNIT, (0.5, INF), INF),                 # ... and gone by tMin
    ([-1, 0.5, 0.5], [1, 0, 0], UNIT, (0.0, 0.5), INF),                  # not reached by tMax
    ([-1, 0.5, 0.5], [1, 0, 0], UNIT, (0.0, 1.0), 1.0),                  # reached exactly at tMax
    ([-1, 0.5, 0.5], [1, 0, 0], ([1, 1, 1], [0, 0, 0]), (), 1.0),        # an inverted box
    ([-1, 0.5, 0.5], [1, 0, 0], ([0.25, 0, 0], [0.25, 1, 1]), (), 1.25),  # flat along the ray's axis
    ([-1, 0.5, 0.5], [1, 1, 0], ([0, 0.5, 0], [1, 0.5, 1]), (), INF),    # flat across it, passed beside
    ([-1, -0.5, 0.5], [1, 1, 0], ([0, 0.5, 0], [1, 0.5, 1]), (), 1.0),   # ... and through its edge
    ([-1, 0.5, 0.5], [1, 0, 0], ([0, NAN, 0], [1, 1, 1]), (), INF),      # NaN, even on a parallel axis
    ([-1, 0.5, 0.5], [1, 0, 0], ([NAN, 0, 0], [1, 1, 1]), (), INF),
    ([-1, 0.5, 0.5], [1, 0, 0], ([0, -INF, 0], [INF, INF, 1]), (), 1.0),  # infinite boxes
    ([-1, 0.5, 0.5], [1, 0, 0], ([-INF, 0, 0], [INF, 1, 1]), (), 0.0),
    ([-1, 0.5, 0.5], [1, 0, 0], ([-INF, 0, 0], [INF, 1, 1]), (-INF, INF), -INF),
    ([0, 0, 0], [1e-300, 1e-300, 1], ([1e300, -1, 1], [2e300, 1, 2]), (), INF),  # near limit 1e600 overflows
    ([0, 0, 0], [1e308, 1, 1], ([1, -1, -1], [2, 1e308, 1e308]), (), 1 / 1e308),  # a subnormal reciprocal
], ids=str)
def test_ray_entries_at_the_edges(origin, direction, box, t_limits, expected):
    """Each case at both ends of a table of 19 boxes, so that it meets a
    kernel's lanes and the rows after them."""
    lows = numpy.tile([9.0, 9.0, 9.0], (19, 1))
    highs = lows + 1
    lows[[0, 18]], highs[[0, 18]] = box[0], box[1]
    entries = rayBoxes(origin, direction, lows, highs, *t_limits)
    assert entries[0] == expected and entries[18] == expected
    assert same_values(entries, oracle.ray_boxes(origin, direction, lows, highs, *t_limits))


@pytest.mark.kernels
@pytest.mark.parametrize('offset', range(8))
def test_tables_starting_anywhere_in_a_cache_line(offset):
    """The kernels take the first rows one by one up to a cache line: every
    start of the table, and highs that start elsewhere, give the statement."""
    random = numpy.random.RandomState(offset)
    buffer = random.randint(-16, 17, 2 * 3 * 70 + 16) / 4.0
    buffer[random.randint(0, len(buffer), 12)] = NAN
    lows = buffer[offset:offset + 3 * 70].reshape(70, 3)
    highs = buffer[3 * 70 + 8:3 * 70 + 8 + 3 * 70].reshape(70, 3)
    origin, direction = [0.25, -4.5, 0.5], [0.125, 1.0, -0.25]
    entries = rayBoxes(origin, direction, lows, highs)
    assert same_values(entries, oracle.ray_boxes(origin, direction, lows, highs))
    assert numpy.isfinite(entries).any()


@pytest.mark.kernels
def test_many_rays_through_many_boxes_as_one_ray_each():
    """Many rays take the boxes in blocks: the same entries as one call a ray."""
    random = numpy.random.RandomState(5)
    lows = random.uniform(-10, 10, (9000, 3))
    highs = lows + random.uniform(0, 2, (9000, 3))
    origins = random.uniform(-12, 12, (3, 3))
    directions = random.uniform(-1, 1, (3, 3))
    entries = rayBoxes(origins, directions, lows, highs)
    for r in range(3):
        assert numpy.array_equal(entries[r], rayBoxes(origins[r], directions[r], lows, highs))
    assert numpy.isfinite(entries).any()


@pytest.mark.kernels
@pytest.mark.parametrize('rays_shape', [(), (2,)], ids=['one ray', 'two rays'])
def test_rows_write_only_the_listed_boxes(rays_shape):
    random = numpy.random.RandomState(2)
    lows = random.uniform(-3, 3, (300, 3))
    highs = lows + 1
    origin = numpy.zeros(rays_shape + (3,)) - 4
    direction = numpy.ones(3)
    whole = rayBoxes(origin, direction, lows, highs)
    listed = numpy.sort(random.choice(300, 270, replace=False))
    mask = numpy.zeros(300, bool)
    mask[listed] = True
    for rows in (listed, mask):
        out = numpy.full(rays_shape + (300,), 7.0)
        assert rayBoxes(origin, direction, lows, highs, out=out, rows=rows) is out
        kept = numpy.ones(300, bool)
        kept[listed] = False
        assert numpy.array_equal(out[..., listed], whole[..., listed]) and (out[..., kept] == 7.0).all()


def test_out_sharing_memory_with_the_boxes_is_written_after_they_are_read():
    buffer = numpy.arange(30.0)
    lows = buffer[:24].reshape(8, 3)
    highs = lows + 0.5
    expected = rayBoxes([0.1, 0.2, -1], [0.0, 0.0, 1.0], lows.copy(), highs)
    assert rayBoxes([0.1, 0.2, -1], [0.0, 0.0, 1.0], lows, highs, out=buffer[:8]) is not None
    assert numpy.array_equal(buffer[:8], expected)


# ---------------------------------------------------------------- nearestBox

def assert_nearest(origin, direction, parents, lows, highs, t_limits=()):
    subtree = subtreeBoxes(parents, lows, highs)
    row, t = nearestBox(origin, direction, parents, lows, highs, subtree[0], subtree[1], *t_limits)
    expected = oracle.nearest_box(origin, direction, lows, highs, *t_limits)
    assert (row, t) == expected and type(row) is int and type(t) is float


@pytest.mark.kernels
@given(rays(), hierarchies(most=20), limits(), st.data())
def test_nearest_box_is_the_lowest_row_of_the_least_entry(ray, parents, t_limits, data):
    lows, highs = data.draw(box_tables(count=len(parents)))
    assert_nearest(ray[0], ray[1], parents, lows, highs, t_limits)


@st.composite
def clustered_scenes(draw):
    """A depth-first hierarchy whose boxes nest (each node's box around its
    parent's, a little off), so that rays skip subtrees, and a ray from
    outside toward one of its boxes."""
    parents = depthFirstOrder(draw(hierarchies(most=40, depth_first=False)))[1]
    count = len(parents)
    centres = numpy.zeros((count, 3))
    sizes = numpy.ones((count, 3))
    offsets = numpy.random.RandomState(draw(st.integers(0, 2 ** 32 - 1))).uniform(-1, 1, (count, 3))
    for n in range(count):
        if parents[n] >= 0:
            centres[n] = centres[parents[n]] + offsets[n] * sizes[parents[n]]
            sizes[n] = sizes[parents[n]] * 0.4
        else:
            centres[n] = offsets[n] * 8
    target = draw(st.integers(0, max(count - 1, 0)))
    origin = [draw(st.floats(-20, 20)), 20.0, draw(st.floats(-20, 20))]
    aim = centres[target] if count else numpy.zeros(3)
    return parents, centres - sizes / 2, centres + sizes / 2, origin, list(aim - origin)


@pytest.mark.kernels
@given(clustered_scenes())
def test_nearest_box_of_nested_boxes(scene):
    parents, lows, highs, origin, direction = scene
    if any(direction):
        assert_nearest(origin, direction, parents, lows, highs)


@pytest.mark.kernels
def test_a_subtree_box_with_nan_bounds_nothing():
    """A NaN box makes its ancestors' subtree boxes NaN, which rayBoxes calls
    missed: its siblings are still looked at."""
    parents = numpy.array([-1, 0, 0, 2], dtype=numpy.intp)
    lows = numpy.array([[5.0, 5, 5], [NAN, 0, 0], [0, 0, 0], [2, 2, 2]])
    assert_nearest([-1, 0.5, 0.5], [1, 0, 0], parents, lows, lows + 1)
    assert_nearest([-1, 2.5, 2.5], [1, 0, 0], parents, lows, lows + 1)


@pytest.mark.kernels
def test_a_refused_parent_is_named_wherever_it_is():
    """Rows skipped with their subtree are checked by the skip itself."""
    lows = numpy.array([[5.0, 5, 5], [5, 5, 5], [5, 5, 5], [0, 0, 0]])
    for parents, refused in [([-1, 0, 1, 5], 3), ([-1, 0, -2, 0], 2), ([0, -1, -1, -1], 0)]:
        with pytest.raises(ValueError) as raised:
            nearestBox([-1, 0.5, 0.5], [1, 0, 0], parents, lows, lows + 1, lows, lows + 1)
        assert str(raised.value) == PARENT % (refused, parents[refused])


# ------------------------------------------------------------------- errors

PARENT = 'parents[%d] is %d: a parent must be -1 (a root) or an earlier row'
BOX = numpy.zeros((2, 3))
TREE = [-1, 0]
O, D = [0.0, 0.0, 0.0], [0.0, 0.0, 1.0]
RAYS = ('a vector x,y,z of three finite numbers or an (R, 3) table of them')


@pytest.mark.parametrize('call, error, message', [
    (lambda: rayBoxes([0, 0], D, BOX, BOX), TypeError, 'origin must be %s, not of shape (2,)' % RAYS),
    (lambda: rayBoxes(O, [[0, 0, 1, 0]], BOX, BOX), TypeError, 'direction must be %s, not of shape (1, 4)' % RAYS),
    (lambda: rayBoxes([[[0, 0, 0]]], D, BOX, BOX), ValueError, None),
    (lambda: rayBoxes('abc', D, BOX, BOX), ValueError, None),
    (lambda: rayBoxes([0, NAN, 0], D, BOX, BOX), ValueError, 'origin must be three finite numbers, not 0.0, nan, 0.0'),
    (lambda: rayBoxes([O, [INF, 0, 0]], D, BOX, BOX), ValueError,
     'origin[1] must be three finite numbers, not inf, 0.0, 0.0'),
    (lambda: rayBoxes(O, [0, -0.0, 0], BOX, BOX), ValueError, 'direction must not be all zeros: a ray needs a direction'),
    (lambda: rayBoxes(O, [D, [0, 0, 0]], BOX, BOX), ValueError,
     'direction[1] must not be all zeros: a ray needs a direction'),
    (lambda: rayBoxes([O, O], [D, D, D], BOX, BOX), ValueError,
     'origin and direction must have the same number of rays, not 2 and 3'),
    (lambda: rayBoxes(O, D, BOX, BOX, NAN), ValueError, 'tMin must be a number, not NaN'),
    (lambda: rayBoxes(O, D, BOX, BOX, tMax=NAN), ValueError, 'tMax must be a number, not NaN'),
    (lambda: rayBoxes(O, D, BOX, BOX, tMin=1.0, tMax=0.5), ValueError, 'tMax must be at least tMin (1.0), not 0.5'),
    (lambda: rayBoxes(O, D, BOX, BOX, tMin='near'), TypeError, None),
    (lambda: rayBoxes(O, D, numpy.zeros((2, 2)), BOX), TypeError,
     'lows must be an x*3 or x*4 array, second dimension was 2'),
    (lambda: rayBoxes(O, D, BOX, numpy.zeros((3, 3))), ValueError,
     'lows and highs must have the same number of rows, not 2 and 3'),
    (lambda: rayBoxes(O, D, BOX, 'x'), ValueError, None),
    (lambda: rayBoxes(O, D, BOX, BOX, out=numpy.zeros(2, numpy.intp)), TypeError, 'out must be a float64 array'),
    (lambda: rayBoxes(O, D, BOX, BOX, out=numpy.zeros(3)), ValueError,
     'out must be a one-dimensional array of length 2'),
    (lambda: rayBoxes([O] * 3, D, BOX, BOX, out=numpy.zeros(2)), ValueError, 'out must be an array of shape (3, 2)'),
    (lambda: rayBoxes(O, D, BOX, BOX, out=numpy.zeros(4)[::2]), ValueError,
     'out must be writeable, C-contiguous and aligned'),
    (lambda: rayBoxes(O, D, BOX, BOX, rows=[0]), TypeError,
     'rows needs out=: only the listed rows of out are written, the others keep their values'),
    (lambda: rayBoxes(O, D, BOX, BOX, out=numpy.zeros(2), rows=[2]), IndexError,
     'rows[0] is 2: a row must be from 0 to 1'),
    (lambda: nearestBox([O], D, TREE, BOX, BOX, BOX, BOX), TypeError,
     'origin must be a vector x,y,z of three finite numbers, not of shape (1, 3)'),
    (lambda: nearestBox(O, [0, 0, 0], TREE, BOX, BOX, BOX, BOX), ValueError,
     'direction must not be all zeros: a ray needs a direction'),
    (lambda: nearestBox(O, D, TREE, BOX, BOX, BOX, BOX, 2.0, 1.0), ValueError,
     'tMax must be at least tMin (2.0), not 1.0'),
    (lambda: nearestBox(O, D, [-1], BOX, BOX, BOX, BOX), ValueError,
     'lows has 2 boxes and parents 1: they must have the same length'),
    (lambda: nearestBox(O, D, TREE, BOX, BOX, numpy.zeros((2, 5)), BOX), TypeError,
     'subtreeLows must be an x*3 or x*4 array, second dimension was 5'),
    (lambda: nearestBox(O, D, TREE, BOX, BOX, BOX, numpy.zeros((1, 3))), ValueError,
     'subtreeHighs has 1 boxes and parents 2: they must have the same length'),
    (lambda: nearestBox(O, D, [0.5, 1], BOX, BOX, BOX, BOX), TypeError,
     'parents must be a one-dimensional table of integers (N,), not of type numpy.float64'),
], ids=lambda value: '' if callable(value) else None)
def test_errors_name_the_argument(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message


# --------------------------------------------------------- reference counts

PARENTS = numpy.array([-1, 0, 1, 0], dtype=numpy.intp)
LOWS = numpy.arange(12.0).reshape(4, 3) - 6
HIGHS = LOWS + 1
SUBTREE = subtreeBoxes(PARENTS, LOWS, HIGHS)
ORIGIN = numpy.array([-9.0, -8.0, -7.0])
DIRECTIONS = numpy.array([[1.0, 1.0, 1.0], [0.0, 1.0, 1.0]])
ENTRIES = numpy.zeros((2, 4))


@pytest.mark.parametrize('label, call', [
    ('rayBoxes', lambda: rayBoxes(ORIGIN, [1.0, 1.0, 1.0], LOWS, HIGHS)),
    ('rayBoxes converted', lambda: rayBoxes((-9, -8, -7), numpy.ones(3, numpy.float32), LOWS.tolist(), HIGHS)),
    ('rayBoxes rays out rows', lambda: rayBoxes(ORIGIN, DIRECTIONS, LOWS, HIGHS, out=ENTRIES, rows=[1, 3])),
    ('rayBoxes refused ray', lambda: rayBoxes(ORIGIN, [[0.0, 0.0, 0.0]], LOWS, HIGHS)),
    ('rayBoxes refused out', lambda: rayBoxes(ORIGIN, DIRECTIONS, LOWS, HIGHS, out=ENTRIES[0])),
    ('nearestBox', lambda: nearestBox(ORIGIN, [1.0, 1.0, 1.0], PARENTS, LOWS, HIGHS, *SUBTREE)),
    ('nearestBox refused', lambda: nearestBox(ORIGIN, [1.0, 1.0, 1.0], [-1, 3, 0, 0], LOWS, HIGHS, *SUBTREE)),
])
def test_reference_counts_stay_balanced(refcounts, label, call):
    refcounts([PARENTS, LOWS, HIGHS, ORIGIN, DIRECTIONS, ENTRIES] + list(SUBTREE), ignoring_refusals(call), repeat=50)
