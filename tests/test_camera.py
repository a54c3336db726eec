"""perspectiveMatrix, orthographicMatrix and lookAtMatrix: bit for bit the
plain-Python statement of each definition, each matrix's inverse its
inverse to a few units in the last place, frustumPlanes of each projection
culling what lies outside its view volume, the conventions of an independent
library, errors and reference counts."""
import math

import numpy
import pytest
from hypothesis import given, strategies as st

import affinekit
import oracle
import planesieve
from affinekit import lookAtMatrix, orthographicMatrix, perspectiveMatrix
from conftest import assert_fresh_matrix, ignoring_refusals
from test_incremental import same_bits

INF = float('inf')
NAN = float('nan')
PI = math.pi


def as_matrices(pair):
    return tuple(numpy.array(values, dtype=float).reshape(4, 4) for values in pair)


def assert_pair(result, expected):
    assert type(result) is tuple and len(result) == 2
    for matrix, wanted in zip(result, as_matrices(expected)):
        assert_fresh_matrix(matrix)
        assert same_bits(matrix, wanted)


# ------------------------------------------------------- the definitions

ANGLES = st.one_of(st.floats(1e-300, 3.14159), st.sampled_from([5e-324, 1e-8, PI / 2, math.nextafter(PI, 0)]
                                                                if hasattr(math, 'nextafter') else [5e-324, 1e-8, PI / 2]))
POSITIVE = st.one_of(st.floats(1e-300, 1e300), st.sampled_from([5e-324, 1e-200, 1.0, 1e200, 1.7976931348623157e308]))


@given(field_of_view=ANGLES, aspect=POSITIVE, near=POSITIVE, ratio=st.one_of(st.floats(1.0, 1e10), st.just(INF)),
       zero_to_one=st.booleans())
def test_perspective_is_its_definition(field_of_view, aspect, near, ratio, zero_to_one):
    far = near * ratio
    if not far > near:      # a ratio of 1, or one that rounds away: the next double, or infinity
        with numpy.errstate(over='ignore'):
            far = numpy.nextafter(near, INF)
    far = float(far)
    assert_pair(perspectiveMatrix(field_of_view, aspect, near, far, zero_to_one),
                oracle.perspective_matrix(field_of_view, aspect, near, far, zero_to_one))


FINITE = st.one_of(st.floats(-1e300, 1e300), st.sampled_from([0.0, -0.0, 5e-324, -1e-200, 1e200, -1.7e308]))


@given(sides=st.lists(FINITE, min_size=6, max_size=6), zero_to_one=st.booleans())
def test_orthographic_is_its_definition(sides, zero_to_one):
    if sides[0] == sides[1] or sides[2] == sides[3] or sides[4] == sides[5]:
        return
    assert_pair(orthographicMatrix(*(sides + [zero_to_one])), oracle.orthographic_matrix(*(sides + [zero_to_one])))


VECTORS = st.lists(st.one_of(st.floats(-1e3, 1e3), st.sampled_from([0.0, -0.0, 1e-300, -1e-170, 1e150, -3e200])),
                   min_size=3, max_size=3)


@given(eye=VECTORS, target=VECTORS, up=VECTORS)
def test_look_at_is_its_definition(eye, target, up):
    expected = oracle.look_at_matrix(eye, target, up)
    if expected is None:
        with pytest.raises(ValueError):
            lookAtMatrix(eye, target, up)
        return
    assert_pair(lookAtMatrix(eye, target, up), expected)


@pytest.mark.parametrize('field_of_view, aspect, near, far', [
    (PI / 3, 16 / 9.0, 0.1, 1000.0), (1.2, 0.5, 2.0, 3.0), (0.01, 1.0, 1e-3, INF), (3.0, 4.0, 10.0, 1e6)])
@pytest.mark.parametrize('zero_to_one', [False, True])
def test_a_perspective_and_its_inverse_make_the_identity(field_of_view, aspect, near, far, zero_to_one):
    forward, inverse = perspectiveMatrix(field_of_view, aspect, near, far, zero_to_one)
    for product in (forward.dot(inverse), inverse.dot(forward)):
        assert numpy.allclose(product, numpy.eye(4), rtol=0, atol=8 * numpy.finfo(float).eps * 16)


@pytest.mark.parametrize('sides', [(-1, 1, -1, 1, 0.1, 100), (-3.5, 2, 10, 12.25, -50, 50), (4, -4, 3, -3, 7, 1)])
@pytest.mark.parametrize('zero_to_one', [False, True])
def test_an_orthographic_box_and_its_inverse_make_the_identity(sides, zero_to_one):
    forward, inverse = orthographicMatrix(*sides, zeroToOne=zero_to_one)
    assert numpy.allclose(forward.dot(inverse), numpy.eye(4), rtol=0, atol=1e-14)
    assert numpy.allclose(inverse.dot(forward), numpy.eye(4), rtol=0, atol=1e-14)


def test_look_at_view_and_camera_are_each_others_inverse():
    view, camera = lookAtMatrix([3.0, 4.0, -2.0], [0.5, 0.0, 1.0], [0.0, 1.0, 0.2])
    assert numpy.allclose(view.dot(camera), numpy.eye(4), rtol=0, atol=1e-14)
    # The camera looks down its -z: the target lies straight ahead of it.
    ahead = numpy.array([0.5, 0.0, 1.0, 1.0]).dot(view)
    assert abs(ahead[0]) < 1e-14 and abs(ahead[1]) < 1e-14 and ahead[2] < 0


# ----------------------------------------------------- culling in clip space

def projections():
    view = lookAtMatrix([1.0, 2.0, 8.0], [0.0, 0.0, 0.0], [0.0, 1.0, 0.0])[0]
    for zero_to_one in (False, True):
        for far in (30.0, INF):
            yield zero_to_one, view.dot(perspectiveMatrix(1.0, 1.5, 0.5, far, zero_to_one)[0])
        yield zero_to_one, view.dot(orthographicMatrix(-4.0, 3.0, -2.0, 5.0, 0.5, 30.0, zero_to_one)[0])


@pytest.mark.parametrize('zero_to_one, camera', list(projections()))
def test_frustum_planes_cull_what_lies_outside_the_view_volume(zero_to_one, camera):
    """Each point's verdict from frustumPlanes is its place in clip space:
    inside where -w <= x, y <= w and -w (or 0) <= z <= w. Points within a
    hair of a face are left out: the two sum their products otherwise."""
    random = numpy.random.RandomState(4)
    # Points about the view volume, half of them in it: drawn in clip space
    # and taken back to the world.
    drawn = numpy.hstack([random.uniform(-1.3, 1.3, (3000, 2)), random.uniform(-0.3 if zero_to_one else -1.3, 1.3,
                                                                             (3000, 1)), numpy.ones((3000, 1))])
    world = drawn.dot(numpy.linalg.inv(camera))
    points = world[:, :3] / world[:, 3:]
    clip = numpy.hstack([points, numpy.ones((len(points), 1))]).dot(camera)
    x, y, z, w = clip.T
    near = z if zero_to_one else z + w
    margins = numpy.stack([w + x, w - x, w + y, w - y, near, w - z])
    inside = (margins >= 0).all(axis=0) & (w > 0)
    clear = (numpy.abs(margins) > 1e-9 * (1 + numpy.abs(clip).max(axis=1))).all(axis=0)
    planes = planesieve.frustumPlanes(camera, zeroToOne=zero_to_one)
    verdicts = planesieve.planeCullBoxes(planes, points, points)
    assert clear.sum() > 2500 and 0.2 < inside.mean() < 0.8
    assert ((verdicts < 0) == inside)[clear].all()


# ------------------------------------------------- an independent library

def glm_matrix(matrix):
    """PyGLM's matrix as our row-vector one: numpy gives its rows, which are
    our columns (it multiplies column vectors), so transposed."""
    return numpy.array(matrix, dtype=float).T


@pytest.mark.parametrize('zero_to_one', [False, True])
def test_conventions_agree_with_pyglm(zero_to_one):
    glm = pytest.importorskip('glm')
    perspective = glm.perspectiveZO if zero_to_one else glm.perspectiveNO
    orthographic = glm.orthoZO if zero_to_one else glm.orthoNO
    cases = [
        (perspectiveMatrix(1.1, 1.6, 0.3, 80.0, zero_to_one)[0], perspective(1.1, 1.6, 0.3, 80.0)),
        (orthographicMatrix(-2.0, 3.0, -1.0, 4.0, 0.5, 50.0, zero_to_one)[0],
         orthographic(-2.0, 3.0, -1.0, 4.0, 0.5, 50.0)),
        (lookAtMatrix([1.0, 2.0, 3.0], [0.5, -1.0, 0.0], [0.0, 1.0, 0.0])[0],
         glm.lookAt(glm.vec3(1, 2, 3), glm.vec3(0.5, -1, 0), glm.vec3(0, 1, 0))),
    ]
    if not zero_to_one:
        cases.append((perspectiveMatrix(1.1, 1.6, 0.3, INF)[0], glm.infinitePerspective(1.1, 1.6, 0.3)))
    for ours, theirs in cases:
        assert numpy.allclose(ours, glm_matrix(theirs), rtol=1e-6, atol=1e-6)


# ------------------------------------------------------------------ errors

@pytest.mark.parametrize('call, error, message', [
    (lambda: perspectiveMatrix(0.0, 1, 0.5, 9), ValueError,
     'fieldOfView must be more than 0 and less than pi radians, not 0.0'),
    (lambda: perspectiveMatrix(PI, 1, 0.5, 9), ValueError,
     'fieldOfView must be more than 0 and less than pi radians, not 3.141592653589793'),
    (lambda: perspectiveMatrix(NAN, 1, 0.5, 9), ValueError,
     'fieldOfView must be more than 0 and less than pi radians, not nan'),
    (lambda: perspectiveMatrix(1, -2, 0.5, 9), ValueError, 'aspect must be a finite number more than 0, not -2.0'),
    (lambda: perspectiveMatrix(1, INF, 0.5, 9), ValueError, 'aspect must be a finite number more than 0, not inf'),
    (lambda: perspectiveMatrix(1, 1, 0, 9), ValueError, 'near must be a finite number more than 0, not 0.0'),
    (lambda: perspectiveMatrix(1, 1, NAN, 9), ValueError, 'near must be a finite number more than 0, not nan'),
    (lambda: perspectiveMatrix(1, 1, 2, 2), ValueError, 'far must be more than near (2.0), not 2.0'),
    (lambda: perspectiveMatrix(1, 1, 2, NAN), ValueError, 'far must be more than near (2.0), not nan'),
    (lambda: perspectiveMatrix(1, 1, 2, -INF), ValueError, 'far must be more than near (2.0), not -inf'),
    (lambda: perspectiveMatrix('wide', 1, 2, 3), TypeError, 'fieldOfView must be a number ('),
    (lambda: perspectiveMatrix(1, 1, 2, 3, zeroToOne=numpy.ones(2)), ValueError, 'zeroToOne must be true or false ('),
    (lambda: orthographicMatrix(1, 1, 0, 1, 0, 1), ValueError, 'right must differ from left, not both 1.0'),
    (lambda: orthographicMatrix(0, 1, -0.0, 0, 0, 1), ValueError, 'top must differ from bottom, not both -0.0'),
    (lambda: orthographicMatrix(0, 1, 0, 1, 5, 5), ValueError, 'far must differ from near, not both 5.0'),
    (lambda: orthographicMatrix(0, 1, 0, NAN, 0, 1), ValueError, 'top must be a finite number, not nan'),
    (lambda: orthographicMatrix(0, 1, 0, 1, 0, INF), ValueError, 'far must be a finite number, not inf'),
    (lambda: lookAtMatrix([1, 2, 3], [1, 2, 3], [0, 1, 0]), ValueError, 'target must differ from eye'),
    (lambda: lookAtMatrix([0, 0, 0], [0, 5, 0], [0, -2, 0]), ValueError,
     'up must not be parallel to the view direction (target - eye), nor zero'),
    (lambda: lookAtMatrix([0, 0, 0], [0, 0, -1], [0, 0, 0]), ValueError,
     'up must not be parallel to the view direction (target - eye), nor zero'),
    (lambda: lookAtMatrix([-1.7e308, 0, 0], [1.7e308, 0, 0], [0, 1, 0]), ValueError,
     'target must differ from eye by a vector of finite length'),
    (lambda: lookAtMatrix([0, 0, 0], [1, 1, 0], [1.7e308, -1.7e308, 0]), ValueError,
     'up must be small enough that its cross product with the view direction is finite'),
    (lambda: lookAtMatrix([0, 0, NAN], [1, 0, 0], [0, 1, 0]), ValueError,
     'eye must be a vector x,y,z of three finite numbers, not 0.0, 0.0, nan'),
    (lambda: lookAtMatrix([0, 0, 0], [1, 0], [0, 1, 0]), ValueError,
     'target must be a vector x,y,z of three finite numbers, not of shape (2,)'),
    (lambda: lookAtMatrix([0, 0, 0], [1, 0, 0], 'up'), ValueError,
     'up must be a vector x,y,z of three finite numbers ('),
    (lambda: perspectiveMatrix(1, 1, 0.5, 9, out=numpy.zeros((4, 4))), TypeError,
     'out must be a pair of float64 arrays (forward, inverse)'),
    (lambda: lookAtMatrix([0, 0, 0], [1, 0, 0], [0, 1, 0], out=(numpy.zeros((4, 4)), numpy.zeros((3, 4)))),
     ValueError, 'out arrays must have shape (4, 4)'),
    (lambda: lookAtMatrix([0, 0, 0], [1, 0, 0], [0, 1, 0], out=(numpy.zeros((4, 4)), 5)), TypeError,
     'out must be a pair of float64 arrays (view, cameraToWorld)'),
])
def test_camera_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error and str(raised.value).startswith(message)


def test_out_is_filled_and_returned():
    out = (numpy.full((4, 4), 7.0), numpy.full((4, 4), 7.0))
    result = perspectiveMatrix(fieldOfView=1.0, aspect=2.0, near=1.0, far=10.0, zeroToOne=True, out=out)
    assert result[0] is out[0] and result[1] is out[1]
    assert same_bits(out[0], as_matrices(oracle.perspective_matrix(1.0, 2.0, 1.0, 10.0, True))[0])


# --------------------------------------------------------- reference counts

EYE, TARGET, UP = numpy.array([1.0, 2.0, 3.0]), [0.0, 0.0, 0.0], (0.0, 1.0, 0.0)
OUT = (numpy.zeros((4, 4)), numpy.zeros((4, 4)))


@pytest.mark.parametrize('label, call', [
    ('perspective', lambda: perspectiveMatrix(1.0, 1.5, 0.5, 100.0)),
    ('perspective out', lambda: perspectiveMatrix(1.0, 1.5, 0.5, INF, True, OUT)),
    ('perspective refused', lambda: perspectiveMatrix(1.0, 1.5, 0.5, 0.1)),
    ('orthographic', lambda: orthographicMatrix(-1, 1, -1, 1, 0.5, 9, out=OUT)),
    ('orthographic refused', lambda: orthographicMatrix(1, 1, -1, 1, 0.5, 9)),
    ('look at', lambda: lookAtMatrix(EYE, TARGET, UP)),
    ('look at out', lambda: lookAtMatrix(EYE, TARGET, UP, out=OUT)),
    ('look at refused', lambda: lookAtMatrix(EYE, EYE, UP)),
    ('look at text', lambda: lookAtMatrix(EYE, ['x', 0, 0], UP)),
])
def test_reference_counts_stay_balanced(refcounts, label, call):
    refcounts([EYE, TARGET, UP, OUT], ignoring_refusals(call))
