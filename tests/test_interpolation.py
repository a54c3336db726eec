"""interpolate: every interpolator, to the bit, what the plain statement of
tests/oracle.py gives (interpolated), in both forms (offsets, shared keys);
the first fault among the selected interpolators refuses the call, named,
with nothing written; out= and rows= as for the other table functions."""
import math

import numpy
import pytest
from hypothesis import assume, given, strategies as st

import affinekit
import oracle
from conftest import assert_same_values, ignoring_refusals

NAN = float('nan')
INF = float('inf')
KINDS = oracle.INTERPOLATION_KINDS


def per_key(kind):
    return 3 if kind in oracle.CUBIC_KINDS else 1


def fewest_keys(kind):
    return 2 if kind in oracle.CUBIC_KINDS else 1


def statement(kind, keys, values, fractions, offsets):
    """The (M, D) rows the statement gives, or the message of the first fault."""
    rows = []
    for m in range(len(offsets) - 1):
        first, last = offsets[m], offsets[m + 1]
        own_keys = keys[first:last]
        if len(own_keys) < fewest_keys(kind):
            return "interpolator %d has %d keys: kind '%s' needs at least %d" % (
                m, len(own_keys), kind, fewest_keys(kind))
        unordered = oracle.first_unordered_key(own_keys)
        if unordered is not None:
            return 'keys must be finite and must not decrease (interpolator %d, key %d)' % (m, first + unordered)
        own_rows = values[first * per_key(kind):last * per_key(kind)]
        if kind not in oracle.CUBIC_KINDS:
            refused = [n for n, row in enumerate(own_rows) if oracle.refuses_key_row(kind, row)]
            if refused:
                return '%s (interpolator %d, key %d)' % (oracle.REFUSED_KEY_ROWS[kind], m, first + refused[0])
        fraction = fractions[m] if isinstance(fractions, list) else fractions
        rows.append(oracle.interpolated(kind, own_keys, own_rows, fraction))
    return rows


def assert_statement(kind, keys, values, fractions, offsets):
    expected = statement(kind, keys, values, fractions, offsets)
    width = len(values[0])
    out = numpy.full((len(offsets) - 1, width), 7.0)
    if isinstance(expected, str):
        with pytest.raises(ValueError) as raised:
            affinekit.interpolate(kind, keys, numpy.array(values).reshape(-1, width), fractions, offsets, out=out)
        assert str(raised.value) == expected
        assert (out == 7.0).all()
        return
    result = affinekit.interpolate(kind, keys, numpy.array(values).reshape(-1, width), fractions, offsets)
    assert result.dtype == numpy.float64 and result.shape == (len(offsets) - 1, width)
    assert_same_values(result.ravel(), [v for row in expected for v in row])


# ----------------------------------------------------------- the statements

SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e-300, -1e-300, 5e-324, 1e-200, 3e200, -3e200, 1e308, -1e308,
           math.pi, NAN, INF, -INF]
# Values from a fixed pool (one draw each, where hypothesis's own floats
# cost many: interpolators hold many values): the special ones, small
# integers and random doubles of every last bit.
POOL = SPECIAL + [-2.0, 3.0] + numpy.random.RandomState(40).uniform(-4, 4, 40).tolist()
COMPONENTS = st.sampled_from(POOL)
KEY_TIMES = st.one_of(st.integers(-3, 6).map(float), st.floats(-3, 6), st.sampled_from([-0.0, 1e-300, 5e-324]))


@st.composite
def interpolators(draw, kind):
    """A table of interpolators of the kind: keys mostly ordered (with
    repeats), now and then a key out of order or not finite, values with the
    special numbers, fractions on, between, and beyond the keys."""
    width = oracle.KIND_COLUMNS.get(kind) or draw(st.integers(1, 3))
    most = 3 if kind in oracle.CUBIC_KINDS else 5  # three rows a key: as many values in fewer keys
    counts = draw(st.lists(st.integers(fewest_keys(kind), most), min_size=1, max_size=3))
    keys, offsets = [], [0]
    for count in counts:
        own = sorted(draw(st.lists(KEY_TIMES, min_size=count, max_size=count)))
        if draw(st.integers(0, 15)) == 0:
            own[draw(st.integers(0, count - 1))] = draw(st.sampled_from([NAN, INF, -INF, -10.0]))
        keys += own
        offsets.append(len(keys))
    rows = draw(st.lists(st.lists(COMPONENTS, min_size=width, max_size=width),
                         min_size=len(keys) * per_key(kind), max_size=len(keys) * per_key(kind)))
    candidates = st.one_of(st.sampled_from(keys + [NAN, INF, -INF, -0.0]), KEY_TIMES,
                           st.sampled_from(keys).map(lambda k: k + 0.25))
    if draw(st.booleans()):
        fractions = draw(candidates)
    else:
        fractions = draw(st.lists(candidates, min_size=len(counts), max_size=len(counts)))
    return keys, rows, fractions, offsets


@pytest.mark.parametrize('kind', KINDS)
@given(data=st.data())
def test_every_kind_is_its_statement(kind, data):
    keys, rows, fractions, offsets = data.draw(interpolators(kind))
    assert_statement(kind, keys, rows, fractions, offsets)


UNIT_ROTATIONS = st.lists(st.floats(-1, 1), min_size=4, max_size=4).filter(lambda q: any(q))


@pytest.mark.parametrize('kind', ['quaternion', 'orientation', 'normal', 'cubicquaternion'])
@given(first=UNIT_ROTATIONS, second=UNIT_ROTATIONS, t=st.floats(0, 1))
def test_rotations_and_normals_between_keys(kind, first, second, t):
    """Ordinary rotations and directions, where the spherical blend does its work."""
    width = oracle.KIND_COLUMNS[kind]
    rows = [first[:width], second[:width]]
    if kind == 'cubicquaternion':
        rows = [[0.0] * 4, first, [0.25] * 4, [-0.25] * 4, second, [0.0] * 4]
    if kind == 'orientation':
        rows = [row[:3] + [row[3] * 7] for row in rows]
    assert_statement(kind, [0.0, 1.0], rows, t, [0, 2])


@pytest.mark.parametrize('kind', KINDS)
@given(data=st.data())
def test_shared_keys_are_the_statement_point_by_point(kind, data):
    width = oracle.KIND_COLUMNS.get(kind) or data.draw(st.integers(1, 3))
    cubic = kind in oracle.CUBIC_KINDS
    keys = sorted(data.draw(st.lists(KEY_TIMES, min_size=fewest_keys(kind), max_size=3 if cubic else 5)))
    fraction = data.draw(st.one_of(st.sampled_from(keys + [NAN, INF, -INF]), KEY_TIMES))
    points = data.draw(st.integers(1, 2 if cubic else 3))
    rows = len(keys) * per_key(kind)
    tables = [data.draw(st.lists(st.lists(COMPONENTS, min_size=width, max_size=width), min_size=rows,
                                 max_size=rows)) for _ in range(points)]
    values = numpy.array(tables).transpose(1, 0, 2)
    refused = [(p, n) for p in range(points) for n in range(len(keys))
               if kind not in oracle.CUBIC_KINDS and oracle.refuses_key_row(kind, tables[p][n])]
    if refused:
        with pytest.raises(ValueError) as raised:
            affinekit.interpolate(kind, keys, values, fraction)
        assert str(raised.value) == '%s (interpolator %d, key %d)' % ((oracle.REFUSED_KEY_ROWS[kind],) + refused[0])
        return
    result = affinekit.interpolate(kind, keys, values, fraction)
    assert result.shape == (points, width)
    expected = [oracle.interpolated(kind, keys, tables[p], fraction) for p in range(points)]
    assert_same_values(result.ravel(), [v for row in expected for v in row])


# Directions of every scale: ordinary ones, and now and then a component
# tiny, huge or zero, whose squared length is no normal number (the kernels
# leave those to the reference, which scales them first). Drawn from a
# seeded generator: many interpolators a call, each of several rows.
UNUSUAL_COMPONENTS = [0.0, -0.0, 1e-160, -3e-170, 5e-324, 1e160, -1e200]
UNUSUAL_SCALES = [1e-158, 1e-300, 1e100]  # whole rows (every one finite still)
SIDE_BY_SIDE = (32, 72)  # past the widest kernel's blocks of 32 lanes, with some left over


def directions(random, count, width):
    rows = random.uniform(-1.0, 1.0, (count, width))
    unusual = random.randint(0, 40, rows.shape) == 0
    rows[unusual] = random.choice(UNUSUAL_COMPONENTS, unusual.sum())
    scaled = random.randint(0, 30, count) == 0
    rows[scaled] *= random.choice(UNUSUAL_SCALES, scaled.sum())[:, None]
    rows[~rows.any(axis=1), 0] = 1.0
    return rows.tolist()


# Angles mostly within a turn, now and then none (some with a zero axis),
# a full turn or beyond (the C library's remainder and, far out, its sine
# and cosine), infinite or NaN.
UNUSUAL_ANGLES = [0.0, -0.0, 1e-301, oracle.FULL_TURN, 2 * oracle.FULL_TURN, -20.0, 3e6, INF, NAN]


def angles(random, count):
    values = random.uniform(-7.0, 7.0, count)
    unusual = random.randint(0, 15, count) == 0
    values[unusual] = random.choice(UNUSUAL_ANGLES, unusual.sum())
    return values.tolist()


@st.composite
def spherical_interpolators(draw, kind):
    """Enough interpolators to fill the kernels' lanes, most fractions
    between two keys, some on or beyond them or NaN, rows= now and then."""
    random = numpy.random.RandomState(draw(st.integers(0, 2 ** 32 - 1)))
    count = random.randint(*SIDE_BY_SIDE)
    keys, offsets, fractions = [], [0], []
    for _ in range(count):
        own = sorted(set(random.randint(0, 7, random.randint(2, 5)).astype(float).tolist())) or [0.0]
        own = own if len(own) > 1 else [own[0], own[0] + 1.0]
        keys += own
        offsets.append(len(keys))
        between = random.uniform(own[0], own[-1])
        fractions.append(between if random.randint(0, 20) else random.choice(own + [NAN, -1.0, 9.0]))
    rows = directions(random, len(keys), oracle.KIND_COLUMNS[kind])
    if kind == 'orientation':
        rows = [(row[:3] if random.randint(0, 20) else [0.0, 0.0, 0.0]) + [angle]
                for row, angle in zip(rows, angles(random, len(rows)))]
    selected = None if random.randint(0, 2) else sorted(set(random.randint(0, count, random.randint(0, count))))
    return keys, rows, fractions, offsets, selected


@pytest.mark.kernels
@pytest.mark.parametrize('kind', ['quaternion', 'normal', 'orientation'])
@given(data=st.data())
def test_spherical_kinds_side_by_side_are_the_statement(kind, data):
    """Many interpolators a call: the kernels blend them lanes at a time."""
    keys, rows, fractions, offsets, selected = data.draw(spherical_interpolators(kind))
    if kind == 'orientation':  # an axis of zero with an angle that rotates is refused
        rows = [row if any(row[:3]) or oracle.is_no_rotation(row[3]) else [1.0] + row[1:] for row in rows]
    expected = statement(kind, keys, rows, fractions, offsets)
    out = numpy.full((len(offsets) - 1, len(rows[0])), 7.0)
    affinekit.interpolate(kind, keys, rows, fractions, offsets, out=out, rows=selected)
    listed = range(len(expected)) if selected is None else selected
    for m in range(len(expected)):
        assert_same_values(out[m], expected[m] if m in listed else [7.0] * len(rows[0]))


@pytest.mark.kernels
@pytest.mark.parametrize('kind', ['quaternion', 'normal'])
@given(seed=st.integers(0, 2 ** 32 - 1), fraction=st.one_of(st.floats(0.0, 4.0), st.sampled_from([0.0, 1.5, 4.0])))
def test_spherical_kinds_with_shared_keys_side_by_side(kind, seed, fraction):
    random = numpy.random.RandomState(seed)
    width = oracle.KIND_COLUMNS[kind]
    keys = [0.0, 1.5, 4.0]
    tables = [directions(random, len(keys), width) for _ in range(random.randint(*SIDE_BY_SIDE))]
    result = affinekit.interpolate(kind, keys, numpy.array(tables).transpose(1, 0, 2), fraction)
    expected = [oracle.interpolated(kind, keys, table, fraction) for table in tables]
    assert_same_values(result.ravel(), [v for row in expected for v in row])


@pytest.mark.kernels
@pytest.mark.parametrize('kind', ['quaternion', 'normal'])
@given(seed=st.integers(0, 2 ** 32 - 1), refused=st.sampled_from([[0.0], [-0.0], [NAN], [INF], [-INF], [NAN, 0.0]]))
def test_a_refused_direction_anywhere_in_a_table_is_found(kind, seed, refused):
    """Every key's row checked at once (the kernels take rows lanes at a
    time): one not finite or all zero, anywhere, refuses the call."""
    random = numpy.random.RandomState(seed)
    width = oracle.KIND_COLUMNS[kind]
    rows = numpy.array(directions(random, random.randint(*SIDE_BY_SIDE), width))
    key = random.randint(len(rows))
    if refused[-1] == 0.0:  # every component zero (or, with a NaN, all but one)
        rows[key] = refused[-1]
    rows[key, random.randint(width)] = refused[0]
    keys = numpy.arange(float(len(rows)))
    offsets = list(range(0, len(rows), 2)) + [len(rows)]
    with pytest.raises(ValueError) as raised:
        affinekit.interpolate(kind, keys, rows, 0.5, offsets)
    assert str(raised.value) == '%s (interpolator %d, key %d)' % (oracle.REFUSED_KEY_ROWS[kind], key // 2, key)


@pytest.mark.kernels
@given(seed=st.integers(0, 2 ** 32 - 1), wrong=st.sampled_from([NAN, INF, -INF, 'below', 'repeat']))
def test_a_key_out_of_order_anywhere_in_a_table_is_found(seed, wrong):
    """Every key checked at once (the kernels compare keys lanes at a time):
    one not finite or below the key before, anywhere, refuses the call; a
    key repeated, or an interpolator starting below the last one's end, does
    not."""
    random = numpy.random.RandomState(seed)
    count = random.randint(*SIDE_BY_SIDE)
    keys = numpy.sort(random.uniform(-5.0, 5.0, 4 * count))  # ordered across interpolators too: none excused
    offsets = numpy.arange(0, 4 * count + 1, 4)
    key = random.randint(len(keys))
    if wrong == 'repeat':
        keys[key] = keys[key - 1] if key % 4 else keys[key]
    elif wrong == 'below':
        keys[key] = keys[key - 1] - 1.0 if key % 4 else keys[key]
    else:
        keys[key] = wrong
    values = random.uniform(-1.0, 1.0, (len(keys), 2))
    expected = statement('linear', keys.tolist(), values.tolist(), 0.5, offsets.tolist())
    if isinstance(expected, str):
        with pytest.raises(ValueError) as raised:
            affinekit.interpolate('linear', keys, values, 0.5, offsets)
        assert str(raised.value) == expected
    else:
        assert_same_values(affinekit.interpolate('linear', keys, values, 0.5, offsets).ravel(),
                           [v for row in expected for v in row])


@given(c=st.floats(-1, 1), x=st.one_of(st.floats(0, math.pi), st.floats(-oracle.REDUCIBLE_UP_TO, oracle.REDUCIBLE_UP_TO)),
       y=st.floats(0, 4, exclude_min=True), w=st.floats(0, 4))
def test_the_circular_functions_are_within_two_ulps(c, x, y, w):
    """The statements' arc cosine, sine, cosine and arc tangent against the
    C library's (each within about an ulp of the exact value)."""
    def close(value, accurate):
        return abs(value - accurate) <= 2 * numpy.spacing(abs(accurate))
    assert close(oracle.arc_cosine(c), math.acos(c))
    sine, cosine = oracle.sine_and_cosine(x)
    assert close(sine, math.sin(x)) and close(cosine, math.cos(x))
    assert close(oracle.arc_tangent(y, w), math.atan2(y, w))


@given(seed=st.integers(0, 2 ** 32 - 1), count=st.sampled_from([15, 16, 17, 40, 200]))
def test_long_interpolators_find_the_statements_key(seed, count):
    """Keys searched by halves, many of them repeated, fractions on keys and
    between them."""
    random = numpy.random.RandomState(seed)
    keys = numpy.sort(random.randint(0, count // 2 + 2, count).astype(float)).tolist()
    fractions = [random.choice(keys + [keys[0] - 1.0, keys[-1] + 1.0]) + random.choice([0.0, 0.5])
                 for _ in range(4)]
    values = random.uniform(-1.0, 1.0, (count, 2)).tolist()
    assert_statement('linear', keys * 4, values * 4, fractions, list(range(0, 4 * count + 1, count)))


# ------------------------------------------------------------- known values

SQRT_HALF = math.sqrt(0.5)


@pytest.mark.parametrize('kind, keys, rows, fraction, expected', [
    # before the first key, on keys and after the last: the key's row as stored
    ('linear', [1.0, 2.0], [[-0.0], [5.0]], 0.0, [-0.0]),
    ('linear', [1.0, 2.0], [[-0.0], [5.0]], 1.0, [-0.0]),
    ('linear', [1.0, 2.0], [[-0.0], [5.0]], INF, [5.0]),
    ('linear', [1.0, 2.0], [[-0.0], [5.0]], -INF, [-0.0]),
    ('linear', [1.0, 2.0], [[0.0], [4.0]], 1.25, [1.0]),
    # a key given twice is a jump: the limit from the left, then the last row
    ('linear', [0.0, 1.0, 1.0, 2.0], [[0.0], [1.0], [5.0], [6.0]], 0.5, [0.5]),
    ('linear', [0.0, 1.0, 1.0, 2.0], [[0.0], [1.0], [5.0], [6.0]], 1.0, [5.0]),
    ('linear', [0.0, 1.0, 1.0, 2.0], [[0.0], [1.0], [5.0], [6.0]], 1.5, [5.5]),
    ('step', [0.0, 1.0, 2.0], [[1.0], [2.0], [3.0]], 1.999, [2.0]),
    ('step', [0.0, 1.0, 2.0], [[1.0], [2.0], [3.0]], 2.0, [3.0]),
    ('linear', [0.0], [[3.0, 4.0]], 9.0, [3.0, 4.0]),            # one key: its row everywhere
    ('linear', [0.0, 1.0], [[1.0], [2.0]], NAN, [NAN]),          # a NaN fraction: NaN
    # infinite values: the lerp's own arithmetic
    ('linear', [0.0, 1.0], [[INF], [INF]], 0.5, [INF]),
    ('linear', [0.0, 1.0], [[INF], [-INF]], 0.5, [NAN]),
    # the shorter arc: the second quaternion's sign does not matter
    ('quaternion', [0.0, 1.0], [[0.0, 0.0, 0.0, 1.0], [0.0, 0.0, -1.0, 0.0]], 0.5, [0.0, 0.0, -SQRT_HALF, SQRT_HALF]),
    ('quaternion', [0.0, 1.0], [[0.0, 0.0, 0.0, 2.0], [0.0, 0.0, 0.0, -5.0]], 0.5, [0.0, 0.0, 0.0, 1.0]),
    ('orientation', [0.0, 1.0], [[0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 1.0, math.pi / 2]], 0.5,
     [0.0, 0.0, 1.0, oracle.interpolated('orientation', [0.0, 1.0],
                                         [[0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 1.0, math.pi / 2]], 0.5)[3]]),
    ('normal', [0.0, 1.0], [[2.0, 0.0, 0.0], [0.0, 3.0, 0.0]], 0.5, [SQRT_HALF, SQRT_HALF, 0.0]),
    # glTF's cubic spline, zero tangents: smoothstep
    ('cubic', [0.0, 2.0], [[0.0], [0.0], [0.0], [0.0], [1.0], [0.0]], 0.5, [0.15625]),
    ('cubic', [0.0, 2.0], [[9.0], [-0.0], [9.0], [9.0], [1.0], [9.0]], 0.0, [-0.0]),
])
def test_known_values(kind, keys, rows, fraction, expected):
    result = affinekit.interpolate(kind, keys, rows, fraction, [0, len(keys)])
    if kind in ('quaternion', 'orientation', 'normal'):  # rounded sines and cosines: to the last place
        assert numpy.allclose(result[0], expected, rtol=0, atol=2e-16)
    else:
        assert_same_values(result[0], expected)
    assert_same_values(result[0], oracle.interpolated(kind, keys, rows, fraction))


def test_orientation_halfway_is_half_the_angle_about_the_axis():
    result = affinekit.interpolate('orientation', [0.0, 1.0], [[0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 3.0, 2.0]], 0.5,
                                   [0, 2])[0]
    assert list(result[:3]) == [0.0, 0.0, 1.0] and abs(result[3] - 1.0) < 1e-15


def test_the_arc_is_shared_evenly_in_time():
    """linear in arc length: the angle from the first key grows as the fraction."""
    q0, q1 = [0.0, 0.0, 0.0, 1.0], [0.0, math.sin(1.2), 0.0, math.cos(1.2)]
    fractions = numpy.linspace(0.0, 1.0, 11)
    result = affinekit.interpolate('quaternion', [0.0, 1.0] * 11, [q0, q1] * 11, fractions,
                                   numpy.arange(0, 23, 2))
    angles = 2 * numpy.arctan2(numpy.hypot(result[:, 1], 0), result[:, 3])
    assert numpy.allclose(angles, 2.4 * fractions, atol=1e-14, rtol=0)


def test_tiny_arcs_blend_straight_and_stay_unit():
    angle = 1e-5
    rows = [[0.0, 0.0, 0.0, 1.0], [math.sin(angle), 0.0, 0.0, math.cos(angle)]]
    result = affinekit.interpolate('quaternion', [0.0, 1.0], rows, 0.5, [0, 2])[0]
    assert_same_values(result, oracle.interpolated('quaternion', [0.0, 1.0], rows, 0.5))
    assert abs(numpy.dot(result, result) - 1.0) < 4e-16 and abs(result[0] - math.sin(angle / 2)) < 1e-20


# ----------------------------------------------------------------- errors

def call(**changes):
    arguments = dict(kind='linear', keys=[0.0, 1.0, 2.0], values=[[0.0], [1.0], [2.0]], fractions=0.5,
                     offsets=[0, 2, 3])
    arguments.update(changes)
    return affinekit.interpolate(**arguments)


KIND_LIST = "'linear', 'step', 'orientation', 'quaternion', 'cubic', 'cubicquaternion' or 'normal'"


@pytest.mark.parametrize('changes, error, message', [
    (dict(kind='spline'), ValueError, "kind must be %s, not 'spline'" % KIND_LIST),
    (dict(kind=None), TypeError, 'kind must be a string, %s, not NoneType' % KIND_LIST),
    (dict(keys=[[0.0, 1.0]]), ValueError, None),
    (dict(keys=[0.0, NAN, 2.0]), ValueError, 'keys must be finite and must not decrease (interpolator 0, key 1)'),
    (dict(keys=[1.0, 0.0, 2.0]), ValueError, 'keys must be finite and must not decrease (interpolator 0, key 1)'),
    (dict(keys=[0.0, 1.0, INF]), ValueError, 'keys must be finite and must not decrease (interpolator 1, key 2)'),
    (dict(offsets=[0, 2, 2, 3]), ValueError, "interpolator 1 has 0 keys: kind 'linear' needs at least 1"),
    (dict(kind='cubic', values=[[0.0]] * 9), ValueError, "interpolator 1 has 1 keys: kind 'cubic' needs at least 2"),
    (dict(kind='cubic'), ValueError, 'values must have three rows a key, 9 rows for 3 keys, not 3'),
    (dict(values=[[0.0], [1.0]]), ValueError, 'values must have one row a key, 3 rows for 3 keys, not 2'),
    (dict(values=[0.0, 1.0, 2.0]), ValueError, None),
    (dict(values=[[[0.0]], [[1.0]], [[2.0]]]), TypeError,
     'values must be a (K, D) table with offsets, not of shape (3, 1, 1)'),
    (dict(offsets=None), TypeError,
     'values must be a (K, P, D) table of P interpolators sharing the keys, not of shape (3, 1)'),
    (dict(kind='quaternion'), TypeError, "values of kind 'quaternion' must have 4 columns, not 1"),
    (dict(kind='normal'), TypeError, "values of kind 'normal' must have 3 columns, not 1"),
    (dict(offsets=[1, 2, 3]), ValueError, 'offsets must start at 0, not 1'),
    (dict(offsets=[0, 2, 1, 3]), ValueError, 'offsets must not decrease: offsets[2] is 1, after 2'),
    (dict(offsets=[0, 2]), ValueError, 'offsets must end at the number of keys, 3, not 2'),
    (dict(offsets=[]), ValueError, 'offsets must hold M + 1 values for M interpolators, not none'),
    (dict(offsets=[0.0, 3.0]), TypeError, 'offsets must be an integer table of M + 1 key offsets, not of type '),
    (dict(fractions=[0.5, 0.5, 0.5]), ValueError, 'fractions must be one number or 2, one an interpolator, not 3'),
    (dict(fractions='x'), ValueError, None),
    (dict(kind='quaternion', values=[[0.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0, 0.0], [1.0, 0.0, 0.0, 0.0]]), ValueError,
     'Quaternion key must be four finite numbers, not all zero (interpolator 0, key 1)'),
    (dict(kind='quaternion', values=[[0.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0, 1.0], [INF, 0.0, 0.0, 0.0]]), ValueError,
     'Quaternion key must be four finite numbers, not all zero (interpolator 1, key 2)'),
    (dict(kind='orientation', values=[[0.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0, 0.0], [0.0, 0.0, 0.0, 2.0]]),
     ValueError, 'Orientation key must not have a zero axis and a non-zero angle (interpolator 0, key 0)'),
    (dict(kind='normal', values=[[1.0, 0.0, 0.0], [NAN, 0.0, 0.0], [1.0, 0.0, 0.0]]), ValueError,
     'Normal key must be three finite numbers, not all zero (interpolator 0, key 1)'),
    (dict(offsets=None, values=[[[0.0]], [[1.0]], [[2.0]]], fractions=[0.5, 0.5]), ValueError,
     'fractions must be one number with shared keys, not 2'),
    (dict(offsets=None, values=[[[0.0]], [[1.0]], [[2.0]]], keys=[0.0, 2.0, 1.0]), ValueError,
     'keys must be finite and must not decrease (key 2)'),
    (dict(offsets=None, kind='cubic', keys=[0.0], values=[[[0.0]]] * 3), ValueError,
     "keys hold 1 keys: kind 'cubic' needs at least 2"),
])
def test_errors_name_the_argument_interpolator_and_key(changes, error, message):
    out = numpy.full((2, 1), 7.0)  # every fault is found before out is looked at
    with pytest.raises(error) as raised:
        call(out=out, **changes)
    if message is not None:
        assert str(raised.value).startswith(message)
    assert (out == 7.0).all()


def test_only_the_selected_interpolators_are_checked():
    keys = [0.0, 1.0, 5.0, 4.0]
    out = numpy.full((2, 1), 7.0)
    call(keys=keys, values=[[0.0], [1.0], [2.0], [3.0]], offsets=[0, 2, 4], out=out, rows=[0])
    assert_same_values(out.ravel(), [0.5, 7.0])
    with pytest.raises(ValueError):
        call(keys=keys, values=[[0.0], [1.0], [2.0], [3.0]], offsets=[0, 2, 4], out=out, rows=[1])


# --------------------------------------------------------- out= and rows=

def test_out_and_rows_write_only_the_listed_rows():
    keys = numpy.array([0.0, 1.0] * 4)
    values = numpy.arange(16.0).reshape(8, 2)
    offsets = numpy.arange(0, 9, 2)
    full = affinekit.interpolate('linear', keys, values, 0.25, offsets)
    out = numpy.full((4, 2), 7.0)
    result = affinekit.interpolate('linear', keys, values, 0.25, offsets, out=out, rows=[3, 1])
    assert result is out
    assert_same_values(out.ravel(), [7.0, 7.0] + list(full[1]) + [7.0, 7.0] + list(full[3]))
    mask = numpy.array([True, False, False, False])
    affinekit.interpolate('linear', keys, values, 0.25, offsets, out=out, rows=mask)
    assert_same_values(out[0], full[0])


def test_shared_keys_with_rows():
    values = numpy.arange(24.0).reshape(2, 4, 3)
    out = numpy.zeros((4, 3))
    affinekit.interpolate('linear', [0.0, 1.0], values, 0.5, out=out, rows=[2])
    assert_same_values(out.ravel(), [0.0] * 6 + list(0.5 * values[0, 2] + 0.5 * values[1, 2]) + [0.0] * 3)


@pytest.mark.parametrize('out, error, message', [
    (numpy.zeros((2, 2)), ValueError, 'out must have shape (2, 1)'),
    (numpy.zeros((2, 1), dtype=numpy.float32), TypeError, 'out must be a float64 array'),
    (numpy.zeros((2, 2))[:, :1], ValueError, 'out arrays must be writeable, C-contiguous and aligned'),
    ([[0.0], [0.0]], TypeError, 'out must be a float64 array'),
])
def test_out_is_checked(out, error, message):
    with pytest.raises(error) as raised:
        call(out=out)
    assert str(raised.value) == message


def test_an_out_that_is_an_input_is_read_first():
    keys = numpy.array([0.0, 1.0, 0.0, 1.0])
    values = numpy.array([[0.0], [4.0], [8.0], [16.0]])
    expected = affinekit.interpolate('linear', keys, values, 0.5, [0, 2, 4])
    out = values[:2]
    affinekit.interpolate('linear', keys, values, 0.5, [0, 2, 4], out=out)
    assert_same_values(out.ravel(), expected.ravel())


def test_references_are_balanced(refcounts):
    keys = numpy.array([0.0, 1.0, 2.0])
    values = numpy.array([[0.0, 0.0, 0.0, 1.0], [0.0, 1.0, 0.0, 1.0], [1.0, 0.0, 0.0, 1.0]])
    offsets = numpy.array([0, 2, 3])
    out = numpy.zeros((2, 4))
    refcounts([keys, values, offsets, out], lambda: affinekit.interpolate('quaternion', keys, values, 0.5, offsets))
    refcounts([keys, values, offsets, out],
              lambda: affinekit.interpolate('quaternion', keys, values, [0.5, 0.7], offsets, out=out, rows=[1]))
    refcounts([keys, values, offsets], ignoring_refusals(affinekit.interpolate, 'orientation', keys, values[:, :3],
                                                         0.5, offsets))
    refcounts([keys, values, offsets], ignoring_refusals(affinekit.interpolate, 'quaternion', keys, values * 0, 0.5,
                                                         offsets))
    refcounts([keys, values], ignoring_refusals(affinekit.interpolate, 'spline', keys, values, 0.5, offsets))
    refcounts([keys, values], ignoring_refusals(affinekit.interpolate, 'linear', keys, values, 0.5, [0, 3, 2]))
