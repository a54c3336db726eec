"""rotationsToQuaternions and quaternionsToRotations: every row, to the bit,
what the plain statements of tests/oracle.py give (rotation_quaternion,
quaternion_rotation); a refused row refuses the call, naming the first one,
with nothing written; out= and rows= as for the other table functions; and
the quaternions are those glTF and three.js mean by (x, y, z, w)."""
import math

import numpy
import pytest
from hypothesis import given, strategies as st

import affinekit
import oracle
from conftest import PY2, assert_same_values, ignoring_refusals

NAN = float('nan')
INF = float('inf')
TO_QUATERNIONS = affinekit.rotationsToQuaternions
TO_ROTATIONS = affinekit.quaternionsToRotations
CONVERSIONS = [(TO_QUATERNIONS, oracle.rotation_quaternion), (TO_ROTATIONS, oracle.quaternion_rotation)]
IDS = ['rotationsToQuaternions', 'quaternionsToRotations']


def expected_rows(statement, rows):
    """The statement's row for each row, or the ValueError of the first it refuses."""
    return [statement(*row) for row in rows]


def assert_same_table(result, expected_rows_):
    assert type(result) is numpy.ndarray and result.dtype == numpy.float64
    assert result.shape == (len(expected_rows_), 4) and result.flags['C_CONTIGUOUS']
    assert_same_values(result.ravel(), [value for row in expected_rows_ for value in row])


def rotation_rows(table):
    """A table as rotMatrices reads it: the defaults stand in for missing columns."""
    return [[float(row[i]) if i < len(row) else oracle.ROT_DEFAULTS[i] for i in range(4)]
            for row in numpy.asarray(table, dtype=float).reshape(len(table), -1)]


# ------------------------------------------------------------------ results

SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e-300, -1e-300, 1e-310, 5e-324, 1e-200, 3e200, -3e200, 1e308,
           math.pi, -math.pi, 2 * math.pi, oracle.FULL_TURN, 3 * math.pi, NAN, INF, -INF]
VALUES = st.one_of(st.sampled_from(SPECIAL), st.floats(-10, 10), st.integers(-3, 3))


@given(st.lists(st.lists(VALUES, min_size=4, max_size=4), min_size=1, max_size=6))
def test_rotations_to_quaternions_is_the_statement(rows):
    refused = [n for n, row in enumerate(rows)
               if not oracle.is_no_rotation(row[3]) and oracle.normalised_axis(*row[:3]) is None]
    if refused:
        with pytest.raises(ValueError) as raised:
            TO_QUATERNIONS(rows)
        assert str(raised.value) == '%s (row %d)' % (oracle.ZERO_LENGTH_AXIS, refused[0])
        return
    assert_same_table(TO_QUATERNIONS(rows), expected_rows(oracle.rotation_quaternion, rotation_rows(rows)))


@given(st.lists(st.lists(VALUES, min_size=4, max_size=4), min_size=1, max_size=6))
def test_quaternions_to_rotations_is_the_statement(rows):
    def refuses(row):
        return any(math.isinf(c) or c != c for c in row) or all(c == 0 for c in row)
    refused = [n for n, row in enumerate(rows) if refuses(row)]
    if refused:
        with pytest.raises(ValueError) as raised:
            TO_ROTATIONS(rows)
        assert str(raised.value) == '%s (row %d)' % (oracle.REFUSED_QUATERNION, refused[0])
        return
    assert_same_table(TO_ROTATIONS(rows), expected_rows(oracle.quaternion_rotation,
                                                        [[float(c) for c in row] for row in rows]))


@pytest.mark.parametrize('row, expected', [
    ([0.0, 0.0, 1.0, math.pi / 2], [0.0, 0.0, math.sin(math.pi / 4), math.cos(math.pi / 4)]),
    ([0.0, 0.0, 5.0, 0.0], [0.0, 0.0, 0.0, 1.0]),                  # no rotation, any axis
    ([0.0, 0.0, 0.0, 1e-301], [0.0, 0.0, 0.0, 1.0]),               # below the threshold: no rotation
    ([0.0, 0.0, 0.0, oracle.FULL_TURN], [0.0, 0.0, 0.0, 1.0]),     # a full turn, as rotMatrix reads it
    ([0.0, 0.0, 4e200, 2.0], [0.0, 0.0, math.sin(1.0), math.cos(1.0)]),  # squares overflow: scaled first
    ([0.0, 2.0, 0.0, -1.0], [-0.0, -math.sin(0.5), -0.0, math.cos(0.5)]),  # zeros times a negative sine
    ([1.0, 0.0, 0.0, NAN], [NAN, NAN, NAN, NAN]),
    ([1.0, 0.0, 0.0, INF], [NAN, NAN, NAN, NAN]),
], ids=['quarter-turn', 'zero-angle', 'tiny-angle', 'full-turn', 'huge-axis', 'signs', 'nan-angle', 'inf-angle'])
def test_rotations_to_quaternions_cases(row, expected):
    assert_same_values(TO_QUATERNIONS([row])[0], expected)


@pytest.mark.parametrize('row, expected', [
    ([0.0, 0.0, math.sin(math.pi / 4), math.cos(math.pi / 4)], [0.0, 0.0, 1.0, 2 * math.atan2(math.sin(math.pi / 4),
                                                                                             math.cos(math.pi / 4))]),
    ([0.0, 0.0, 0.0, 1.0], [0.0, 1.0, 0.0, 0.0]),                  # the identity: the default rotation
    ([0.0, 0.0, 0.0, -3.0], [0.0, 1.0, 0.0, 0.0]),                 # -q is q, whatever its length
    ([-0.0, 0.0, -0.0, 2.0], [0.0, 1.0, 0.0, 0.0]),
    ([0.0, 2.0, 0.0, -2.0], [-0.0, -1.0, -0.0, math.pi / 2]),      # w < 0: negated, angle in [0, pi]
    ([1.0, 0.0, 0.0, 0.0], [1.0, 0.0, 0.0, math.pi]),              # a half turn
    ([1.0, 0.0, 0.0, -0.0], [1.0, 0.0, 0.0, math.pi]),             # -0.0 is not negative
    ([0.0, 4e200, 0.0, 1.0], [0.0, 1.0, 0.0, math.pi]),            # squares overflow: scaled first
    ([1e-200, 0.0, 0.0, 1.0], [1.0, 0.0, 0.0, 2e-200]),            # squares underflow: scaled first
    ([5e-324, 0.0, 0.0, 1e-300], [1.0, 0.0, 0.0, 2 * math.atan2(0.5, math.ldexp(1e-300, 1073))]),
    ([1e-300, 0.0, 0.0, 1e300], [1.0, 0.0, 0.0, 0.0]),             # w scaled beyond the largest double
], ids=['quarter-turn', 'identity', 'negative-identity', 'signed-zeros', 'negative-w', 'half-turn', 'minus-zero-w',
        'huge', 'tiny', 'subnormal', 'w-overflows'])
def test_quaternions_to_rotations_cases(row, expected):
    assert_same_values(TO_ROTATIONS([row])[0], expected)


def quaternion_matrix(x, y, z, w):
    """The rotation of a unit quaternion as glTF and three.js write it, for
    column vectors (p' = R p); transposed, the row-vector layout."""
    return numpy.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), 0],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), 0],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), 0],
        [0, 0, 0, 1]]).T


FINITE = st.floats(-4, 4)


@given(st.lists(st.tuples(FINITE, FINITE, FINITE, FINITE).filter(lambda r: abs(r[0]) + abs(r[1]) + abs(r[2]) > 1e-3),
                min_size=1, max_size=5))
def test_the_quaternions_are_gltfs_and_the_way_back_is_the_same_rotation(rows):
    quaternions = TO_QUATERNIONS(rows)
    rotations = TO_ROTATIONS(quaternions)
    assert (rotations[:, 3] >= 0).all() and (rotations[:, 3] <= math.pi).all()
    for row, quaternion, rotation in zip(rows, quaternions, rotations):
        forward = affinekit.rotMatrix(list(row))[0]
        forward = numpy.eye(4) if forward is None else forward
        assert numpy.allclose(quaternion_matrix(*quaternion), forward, atol=1e-12)
        back = affinekit.rotMatrix(list(rotation))[0]
        assert numpy.allclose(numpy.eye(4) if back is None else back, forward, atol=1e-12)


@pytest.mark.parametrize('function, statement', CONVERSIONS, ids=IDS)
def test_large_tables_agree_row_by_row(function, statement):
    """Large enough that the conversion lets other threads run meanwhile."""
    table = numpy.random.RandomState(5).uniform(-3, 3, size=(2500, 4))
    assert_same_table(function(table), expected_rows(statement, table.tolist()))


def mixed_table(random, rows):
    """Four columns of ordinary values, one in ten of them special."""
    table = random.uniform(-3.0, 3.0, (rows, 4))
    special = random.randint(0, 10, table.shape) == 0
    table[special] = random.choice(SPECIAL, special.sum())
    return table


def accepted(function, table):
    """The table with each row the function would refuse made one it accepts."""
    for row in table:
        if function is TO_ROTATIONS and (not numpy.isfinite(row).all() or not row.any()):
            row[:] = [1.0, 0.0, 0.0, 0.0]
        if function is TO_QUATERNIONS and not oracle.is_no_rotation(float(row[3])) and \
                oracle.normalised_axis(*row[:3].tolist()) is None:
            row[0] = 1.0
    return table


@pytest.mark.kernels
@pytest.mark.parametrize('function, statement', CONVERSIONS, ids=IDS)
@given(seed=st.integers(0, 2 ** 32 - 1))
def test_tables_side_by_side_are_the_statement(function, statement, seed):
    """Tables long enough for the kernels' blocks of lanes, some rows listed."""
    random = numpy.random.RandomState(seed)
    table = accepted(function, mixed_table(random, random.randint(32, 100)))
    selected = None if random.randint(0, 2) else sorted(set(random.randint(0, len(table), random.randint(len(table)))))
    out = numpy.full((len(table), 4), 7.0)
    function(table, out=out, rows=selected)
    listed = set(range(len(table)) if selected is None else selected)
    assert_same_values(out.ravel(), [v for n, row in enumerate(table.tolist())
                                     for v in (statement(*row) if n in listed else [7.0] * 4)])


# ------------------------------------------------------------ out and rows

TABLE = numpy.array([[0.0, 0.0, 1.0, 0.5], [1.0, 2.0, 3.0, 4.0], [0.0, -1.0, 0.0, -2.0]])


@pytest.mark.parametrize('function, statement', CONVERSIONS, ids=IDS)
def test_out_is_filled_and_returned(function, statement):
    out = numpy.full((3, 4), 7.0)
    assert function(TABLE, out=out) is out
    assert_same_table(out, expected_rows(statement, TABLE.tolist()))
    assert function(numpy.zeros((0, 4)), out=numpy.zeros((0, 4))).shape == (0, 4)


@pytest.mark.parametrize('function, statement', CONVERSIONS, ids=IDS)
@pytest.mark.parametrize('rows', [[2, 0], numpy.array([False, True, False]), []], ids=['indices', 'mask', 'none'])
def test_rows_computes_the_listed_rows_and_keeps_the_others(function, statement, rows):
    out = numpy.full((3, 4), 7.0)
    function(TABLE, out=out, rows=rows)
    listed = numpy.arange(3)[rows] if isinstance(rows, numpy.ndarray) else rows
    expected = [statement(*TABLE[n]) if n in list(listed) else (7.0,) * 4 for n in range(3)]
    assert_same_table(out, expected)


@pytest.mark.parametrize('function, statement', CONVERSIONS, ids=IDS)
def test_out_may_be_the_table_itself(function, statement):
    expected = expected_rows(statement, TABLE.tolist())
    table = TABLE.copy()
    assert function(table, out=table) is table
    assert_same_table(table, expected)
    wide = numpy.zeros((3, 8))
    wide[:, :4] = TABLE
    overlapping = wide.reshape(6, 4)[1::2]                  # rows shifted by four values: not C-contiguous
    with pytest.raises(ValueError):
        function(wide[:, :4], out=overlapping)
    shifted = wide.reshape(-1)[2:14].reshape(3, 4)          # out overlaps the table's rows, offset
    function(wide[:, :4], out=shifted)
    assert_same_table(shifted, expected)


# ------------------------------------------------------------------ errors

def read_only(shape):
    array = numpy.zeros(shape)
    array.flags['WRITEABLE'] = False
    return array


ERRORS = [
    # (label, function, table, keywords, error, message)
    ('none', TO_QUATERNIONS, None, {}, TypeError, 'rotationsToQuaternions takes a table of rows (N x K), not None'),
    ('none', TO_ROTATIONS, None, {}, TypeError, 'quaternionsToRotations takes a table of rows (N x K), not None'),
    ('width 3', TO_ROTATIONS, [[0.0, 0.0, 1.0]], {}, TypeError,
     'table must be an (N, 4) table of quaternions x,y,z,w, not of width 3'),
    ('width 5', TO_ROTATIONS, numpy.zeros((2, 5)), {}, TypeError,
     'table must be an (N, 4) table of quaternions x,y,z,w, not of width 5'),
    ('zero axis', TO_QUATERNIONS, [[0, 0, 1, 1], [0, 0, 0, 1], [0, 0, 0, 2]], {}, ValueError,
     'Rotation around 0-length vector impossible (row 1)'),
    ('zero', TO_ROTATIONS, [[0, 0, 1, 1], [0, 0, 0, 1], [0, 0, 0, 0]], {}, ValueError,
     'Quaternion must be four finite numbers, not all zero (row 2)'),
    ('nan', TO_ROTATIONS, [[0, 0, 1, 1], [NAN, 0, 0, 1]], {}, ValueError,
     'Quaternion must be four finite numbers, not all zero (row 1)'),
    ('inf', TO_ROTATIONS, [[0, 0, -INF, 1]], {}, ValueError,
     'Quaternion must be four finite numbers, not all zero (row 0)'),
    ('listed only', TO_ROTATIONS, [[0, 0, 0, 0], [0, 0, 1, 1], [NAN, 0, 0, 0]], {'rows': [2, 1]}, ValueError,
     'Quaternion must be four finite numbers, not all zero (row 2)'),
    ('out list', TO_QUATERNIONS, TABLE, {'out': [[0.0] * 4] * 3}, TypeError, 'out must be a float64 array'),
    ('out float32', TO_ROTATIONS, TABLE, {'out': numpy.zeros((3, 4), numpy.float32)}, TypeError,
     'out must be a float64 array'),
    ('out swapped', TO_ROTATIONS, TABLE, {'out': numpy.zeros((3, 4), '>f8')}, TypeError,
     'out must be a float64 array'),
    ('out rows', TO_QUATERNIONS, TABLE, {'out': numpy.zeros((2, 4))}, ValueError, 'out must have shape (3, 4)'),
    ('out width', TO_ROTATIONS, TABLE, {'out': numpy.zeros((3, 3))}, ValueError, 'out must have shape (3, 4)'),
    ('out strided', TO_QUATERNIONS, TABLE, {'out': numpy.zeros((3, 8))[:, ::2]}, ValueError,
     'out arrays must be writeable, C-contiguous and aligned'),
    ('out read-only', TO_ROTATIONS, TABLE, {'out': read_only((3, 4))}, ValueError,
     'out arrays must be writeable, C-contiguous and aligned'),
]


@pytest.mark.parametrize('label, function, table, keywords, error, message', ERRORS,
                         ids=['%s-%s' % (case[1].__name__, case[0]) for case in ERRORS])
def test_errors_name_what_was_expected_and_write_nothing(label, function, table, keywords, error, message):
    out = numpy.full((3, 4), 7.0)
    keywords = dict(keywords)
    if 'rows' in keywords or 'out' not in keywords and error is ValueError:
        keywords.setdefault('out', out)
    before = [a.copy() for a in keywords.values() if isinstance(a, numpy.ndarray)]
    with pytest.raises(error) as raised:
        function(table, **keywords)
    assert type(raised.value) is error and str(raised.value) == message
    after = [a for a in keywords.values() if isinstance(a, numpy.ndarray)]
    assert all(numpy.array_equal(a, b) for a, b in zip(after, before))


@pytest.mark.parametrize('function', [TO_QUATERNIONS, TO_ROTATIONS], ids=IDS)
def test_rows_needs_out_and_too_deep_is_numpys_error(function):
    with pytest.raises(TypeError):
        function(TABLE, rows=[0])
    with pytest.raises(ValueError):
        function([[[1.0, 0.0, 0.0, 1.0]]])
    with pytest.raises(TypeError):
        function(TABLE, None, None, None)


# ------------------------------------------------------- reference counts

OUT = numpy.zeros((3, 4))
BAD = numpy.array([[0.0, 0.0, 0.0, 0.0]])
REFCOUNT_CALLS = [
    ('array', lambda f: f(TABLE)),
    ('list', lambda f: f([[0.0, 0.0, 1.0, 0.5], [1, 2, 3, 4]])),
    ('out', lambda f: f(TABLE, out=OUT)),
    ('rows', lambda f: f(TABLE, out=OUT, rows=[1])),
    ('in place', lambda f: f(OUT, out=OUT)),
    ('wrong out', lambda f: f(TABLE, out=OUT[:2])),
    ('refused', lambda f: f(BAD)),
    ('none', lambda f: f(None)),
    ('depth', lambda f: f([1.0, 2.0])),
]


@pytest.mark.parametrize('function', [TO_QUATERNIONS, TO_ROTATIONS], ids=IDS)
@pytest.mark.parametrize('label, call', REFCOUNT_CALLS, ids=[case[0] for case in REFCOUNT_CALLS])
def test_reference_counts_stay_balanced(refcounts, function, label, call):
    OUT[:] = [[0.0, 0.0, 1.0, 0.5]] * 3
    refcounts([TABLE, OUT, BAD], ignoring_refusals(call, function), numpy_keeps_descriptor=PY2 and label == 'depth')
