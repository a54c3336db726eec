"""Plain-Python statement of what the native modules compute.

Used as the differential oracle of the tests: every product and sum is a
Python float operation, rounded on its own exactly as the native code rounds
it, so results can be compared bit for bit. numpy is used only where the
native code uses it: to convert an argument to doubles.

Matrices are lists of 16 floats, row after row, in the row-vector layout
(a point is the row (x, y, z, 1) on the left; translation in row 3).
"""
import fractions
import math

import numpy

NONE_PAIR = (None, None)

ZERO_SCALE_GUARD = 1e-300
FULL_TURN = 6.2831853071796
NO_ROTATION_THRESHOLD = 1e-300
ROT_DEFAULTS = (0.0, 1.0, 0.0, 0.0)
ZERO_LENGTH_AXIS = "Rotation around 0-length vector impossible"
PLANE_WIDTH_ERROR = 'Frustum must be an x*4 array, second dimension was %d'
POINT_WIDTH_ERROR = 'Points must be an x*3 or x*4 array, second dimension was %d'


class TooDeep(ValueError):
    """Stands for numpy's refusal of a nested sequence deeper than allowed."""


def converted(obj, max_depth):
    """The double array numpy's contiguous conversion yields for obj."""
    array = numpy.array(obj, dtype=numpy.float64)
    if array.ndim > max_depth:
        raise TooDeep("object too deep for desired array")
    return array


def read_vector(obj, defaults):
    """The components a function reads from its one argument; None for None."""
    if obj is None:
        return None
    array = converted(obj, 1)
    components = list(defaults)
    if array.ndim == 1:
        for i, value in enumerate(array[:len(defaults)]):
            components[i] = float(value)
    return components


def _nan_if_raises(function, value):
    # Python's math module refuses infinities where C's libm returns NaN.
    try:
        return function(value)
    except ValueError:
        return float('nan')


# ------------------------------------------------------------- affinekit

def trans_matrix_values(x, y, z):
    return [1.0, 0.0, 0.0, 0.0,
            0.0, 1.0, 0.0, 0.0,
            0.0, 0.0, 1.0, 0.0,
            x, y, z, 1.0]


def trans_matrix(obj):
    v = read_vector(obj, (0.0, 0.0, 0.0))
    if v is None:
        return NONE_PAIR
    x, y, z = v
    if x == 0 and y == 0 and z == 0:
        return NONE_PAIR
    return trans_matrix_values(x, y, z), trans_matrix_values(-x, -y, -z)


def scale_matrix_values(x, y, z):
    return [x, 0.0, 0.0, 0.0,
            0.0, y, 0.0, 0.0,
            0.0, 0.0, z, 0.0,
            0.0, 0.0, 0.0, 1.0]


def inverted_factor(factor):
    return 1.0 / (ZERO_SCALE_GUARD if factor == 0 else factor)


def scale_matrix(obj):
    v = read_vector(obj, (1.0, 1.0, 1.0))
    if v is None:
        return NONE_PAIR
    x, y, z = v
    if x == 1 and y == 1 and z == 1:
        return NONE_PAIR
    return (scale_matrix_values(x, y, z),
            scale_matrix_values(*[inverted_factor(f) for f in v]))


def rot_matrix_values(x, y, z, a):
    c = _nan_if_raises(math.cos, a)
    s = _nan_if_raises(math.sin, a)
    t = 1.0 - c
    return [t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0.0,
            t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0.0,
            t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0.0,
            0.0, 0.0, 0.0, 1.0]


def _is_finite(value):
    return not (math.isinf(value) or math.isnan(value))


def range_exponent(x, y, z):
    """The power of two a vector is scaled by before its length is taken: for a
    finite, non-zero vector whose squared length is not a normal double, the
    one that brings its largest component into [0.5, 1); else 0 (none)."""
    squared = x * x + y * y + z * z
    out_of_range = squared == 0 or abs(squared) < 2.2250738585072014e-308 or math.isinf(squared)
    largest = max(abs(x), abs(y), abs(z))
    if out_of_range and all(_is_finite(c) for c in (x, y, z)) and largest != 0:
        return -math.frexp(largest)[1]
    return 0


def ldexp(value, exponent):
    """C's ldexp: an overflow is an infinity, not an exception."""
    try:
        return math.ldexp(value, exponent)
    except OverflowError:
        return math.copysign(float('inf'), value)


def normalised_axis(x, y, z):
    """The unit axis, or None for an axis of length zero.

    The axis is first scaled by range_exponent's power of two; every other
    axis goes through the plain formula.
    """
    exponent = range_exponent(x, y, z)
    x, y, z = [ldexp(c, exponent) for c in (x, y, z)]
    length = math.sqrt(x * x + y * y + z * z)
    if length == 0:
        return None
    return x / length, y / length, z / length


def is_no_rotation(a):
    """rotMatrix's identity: the angle's remainder modulo FULL_TURN is below the threshold."""
    return abs(_nan_if_raises(lambda angle: math.fmod(angle, FULL_TURN), a)) < NO_ROTATION_THRESHOLD


def rot_matrix(obj):
    v = read_vector(obj, ROT_DEFAULTS)
    if v is None:
        return NONE_PAIR
    x, y, z, a = v
    if is_no_rotation(a):
        return NONE_PAIR
    axis = normalised_axis(x, y, z)
    if axis is None:
        raise ValueError(ZERO_LENGTH_AXIS)
    return rot_matrix_values(axis[0], axis[1], axis[2], a), rot_matrix_values(axis[0], axis[1], axis[2], -a)


NO_ROTATION_QUATERNION = (0.0, 0.0, 0.0, 1.0)
REFUSED_QUATERNION = 'Quaternion must be four finite numbers, not all zero'


def rotation_quaternion(x, y, z, a):
    """The quaternion (x, y, z, w) of rotMatrix's rotation (x, y, z, a)."""
    if is_no_rotation(a):
        return NO_ROTATION_QUATERNION
    axis = normalised_axis(x, y, z)
    if axis is None:
        raise ValueError(ZERO_LENGTH_AXIS)
    s, c = sine_and_cosine(a * 0.5)
    return axis[0] * s, axis[1] * s, axis[2] * s, c


def quaternion_rotation(x, y, z, w):
    """The axis-angle rotation (x, y, z, a) of the quaternion q / |q|, its
    angle in [0, pi]: q negated when w < 0, scaled as an axis is before its
    length l is taken (w too), then the unit axis and 2 * atan2(l, w)."""
    if not all(_is_finite(c) for c in (x, y, z, w)) or (x == 0 and y == 0 and z == 0 and w == 0):
        raise ValueError(REFUSED_QUATERNION)
    return _rotation_of_quaternion(x, y, z, w)


def _rotation_of_quaternion(x, y, z, w):
    # quaternion_rotation's formula, for any four numbers (NaN in, NaN out).
    if w < 0:
        x, y, z, w = -x, -y, -z, -w
    exponent = range_exponent(x, y, z)
    x, y, z, w = [ldexp(c, exponent) for c in (x, y, z, w)]
    length = math.sqrt(x * x + y * y + z * z)
    if length == 0:
        return ROT_DEFAULTS
    return x / length, y / length, z / length, 2.0 * arc_tangent(length, w)


def plane_value(plane, point):
    a, b, c, d = plane
    x, y, z = point[:3]
    return ((a * x + b * y) + c * z) + d


def plane_cull(planes, points, tolerance=0.0):
    """(1, i) for the first plane i with every point outside it, else (0, None)."""
    plane_table = converted(planes, 2)
    point_table = converted(points, 2)
    if plane_table.shape[1] != 4:
        raise TypeError(PLANE_WIDTH_ERROR % plane_table.shape[1])
    if not 3 <= point_table.shape[1] <= 4:
        raise TypeError(POINT_WIDTH_ERROR % point_table.shape[1])
    plane_rows = [[float(v) for v in row] for row in plane_table]
    point_rows = [[float(v) for v in row] for row in point_table]
    for i, plane in enumerate(plane_rows):
        if not any(plane_value(plane, point) >= -tolerance for point in point_rows):
            return 1, i
    return 0, None


def box_corners(low, high):
    """The 8 corners of the box with the given lowest and highest corners."""
    return [[x, y, z] for x in (low[0], high[0]) for y in (low[1], high[1]) for z in (low[2], high[2])]


def verdict(cull_result):
    """planeCull's (1, i) as i, and (0, None) as -1."""
    return cull_result[1] if cull_result[0] else -1


def plane_cull_boxes(planes, lows, highs, tolerance=0.0):
    """Per box, the verdict of plane_cull on its 8 corners."""
    low_table, high_table = converted(lows, 2), converted(highs, 2)
    return [verdict(plane_cull(planes, box_corners(low, high), tolerance))
            for low, high in zip(low_table.tolist(), high_table.tolist())]


def plane_cull_many(planes, point_tables, tolerance=0.0):
    """Per point table, the verdict of plane_cull."""
    return [verdict(plane_cull(planes, points, tolerance)) for points in converted(point_tables, 3)]


# ------------------------------------------------------ nodes and worlds

IDENTITY_VALUES = trans_matrix_values(0.0, 0.0, 0.0)


def mat_mul(a, b):
    """a . b in row vectors, each entry summed in index order, never fused."""
    return [((a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j]) + a[4 * i + 2] * b[8 + j]) + a[4 * i + 3] * b[12 + j]
            for i in range(4) for j in range(4)]


def chain(factors):
    """The left-to-right product of the factors (at least one)."""
    product = factors[0]
    for factor in factors[1:]:
        product = mat_mul(product, factor)
    return product


def quaternion_matrix_values(x, y, z, w):
    """The rotation of q / |q| in row vectors, and its inverse (the
    conjugate's matrix, the transpose): q scaled first by the power of two
    that brings its largest component into [0.5, 1) when its squared length
    is not a normal number, s = 2 / n, then the products and entries in the
    order written."""
    q = [x, y, z, w]
    n = ((x * x + y * y) + z * z) + w * w
    largest = max(abs(c) for c in q)
    if (n == 0 or n < 2.2250738585072014e-308 or math.isinf(n)) and largest != 0:
        q = [ldexp(c, -math.frexp(largest)[1]) for c in q]

    def values(x, y, z, w):
        s = 2.0 / (((x * x + y * y) + z * z) + w * w)
        xs, ys, zs = x * s, y * s, z * s
        wx, wy, wz = w * xs, w * ys, w * zs
        xx, xy, xz = x * xs, x * ys, x * zs
        yy, yz, zz = y * ys, y * zs, z * zs
        return [1.0 - (yy + zz), xy + wz, xz - wy, 0.0,
                xy - wz, 1.0 - (xx + zz), yz + wx, 0.0,
                xz + wy, yz - wx, 1.0 - (xx + yy), 0.0,
                0.0, 0.0, 0.0, 1.0]
    return values(*q), values(-q[0], -q[1], -q[2], q[3])


def quaternion_matrix(obj):
    """transformMatrix's rotation factor for orientation=obj: read as a
    vector with the defaults (0, 0, 0, 1); (None, None) when x, y and z are
    zero; a quaternion with a NaN or infinity, or all zero, refused."""
    q = read_vector(obj, NO_ROTATION_QUATERNION)
    if q is None or (q[0] == 0 and q[1] == 0 and q[2] == 0 and _is_finite(q[3]) and q[3] != 0):
        return NONE_PAIR
    if not all(_is_finite(c) for c in q) or all(c == 0 for c in q):
        raise ValueError(REFUSED_QUATERNION)
    return quaternion_matrix_values(*q)


def transform_matrix(translation=None, rotation=None, scale=None, scaleOrientation=None, center=None,
                     orientation=None):
    """forward = C' O' S O R C T, inverse = T' C' R' O' S' O C, each factor
    the single function's pair, those it gives (None, None) for left out; R
    the quaternion's (orientation) in place of the axis-angle rotation's."""
    def pair(statement, obj, name):
        try:
            return statement(obj)
        except ValueError as error:
            if str(error) == ZERO_LENGTH_AXIS:
                raise ValueError('%s (%s)' % (ZERO_LENGTH_AXIS, name))
            raise
    t, ti = trans_matrix(translation)
    if orientation is not None:
        try:
            r, ri = quaternion_matrix(orientation)
        except ValueError:
            raise ValueError('%s (orientation)' % REFUSED_QUATERNION)
    else:
        r, ri = pair(rot_matrix, rotation, 'rotation')
    s, si = scale_matrix(scale)
    o, oi = pair(rot_matrix, scaleOrientation, 'scaleOrientation')
    c, ci = trans_matrix(center)
    forward = [f for f in (ci, oi, s, o, r, c, t) if f is not None]
    inverse = [f for f in (ti, ci, ri, oi, si, o, c) if f is not None]
    if not forward:
        return NONE_PAIR
    return chain(forward), chain(inverse)


def world_matrices(parents, forwards, inverses=None):
    """world[n] = forwards[n] . world[parents[n]], worldInverse[n] =
    worldInverse[parents[n]] . inverses[n]; roots (-1) as given. Matrices are
    lists of 16 floats; worldInverse is None when inverses is."""
    world, world_inverse = [], []
    for n, parent in enumerate(parents):
        world.append(list(forwards[n]) if parent < 0 else mat_mul(forwards[n], world[parent]))
        if inverses is not None:
            world_inverse.append(list(inverses[n]) if parent < 0 else mat_mul(world_inverse[parent], inverses[n]))
    return world, (world_inverse if inverses is not None else None)


# ------------------------------------------------ world boxes and the camera

NAN = float('nan')
INF = float('inf')


def transform_boxes(matrices, lows, highs):
    """Per box and coordinate j, the smallest and the largest over its 8
    corners (x, y, z) of ((x*M[0][j] + y*M[1][j]) + z*M[2][j]) + M[3][j],
    corners whose value is NaN left out, NaN when all 8 are. matrices is one
    list of 16 floats for every box, or a list of them, one a box; rows of
    lows and highs have 3 or 4 values, the first three read."""
    one_for_all = not isinstance(matrices[0], list) if matrices else True
    world_lows, world_highs = [], []
    for n, (low, high) in enumerate(zip(lows, highs)):
        m = matrices if one_for_all else matrices[n]
        least, most = [], []
        for j in range(3):
            values = [((x * m[j] + y * m[4 + j]) + z * m[8 + j]) + m[12 + j] for x, y, z in box_corners(low, high)]
            values = [v for v in values if v == v]
            least.append(min(values) if values else NAN)
            most.append(max(values) if values else NAN)
        world_lows.append(least)
        world_highs.append(most)
    return world_lows, world_highs


def normalized_plane(plane):
    """The plane divided by sqrt((a*a + b*b) + c*c), all four values scaled
    first by range_exponent's power of two; a plane whose a, b, c are all
    zero as it is."""
    a, b, c, d = plane
    if a == 0 and b == 0 and c == 0:
        return list(plane)
    exponent = range_exponent(a, b, c)
    a, b, c, d = [ldexp(v, exponent) for v in (a, b, c, d)]
    length = math.sqrt((a * a + b * b) + c * c)
    return [v / length for v in (a, b, c, d)]


def frustum_planes(m, zero_to_one=False, normalize=True):
    """Left, right, bottom, top, near, far of the camera matrix m (16 floats,
    row vectors): with c_k its k-th column, c3 + c0, c3 - c0, c3 + c1,
    c3 - c1, c3 + c2 (c2 with zero_to_one), c3 - c2."""
    c0, c1, c2, c3 = [[m[4 * i + k] for i in range(4)] for k in range(4)]
    planes = [[w + v for w, v in zip(c3, c0)], [w - v for w, v in zip(c3, c0)],
              [w + v for w, v in zip(c3, c1)], [w - v for w, v in zip(c3, c1)],
              list(c2) if zero_to_one else [w + v for w, v in zip(c3, c2)], [w - v for w, v in zip(c3, c2)]]
    return [normalized_plane(p) for p in planes] if normalize else planes


# --------------------------------------------------------- rows and subtrees

def selected_rows(rows, count):
    """The rows a rows= argument lists for tables of count rows, increasing,
    each once: indices (any order, repeats) or a mask of count booleans."""
    rows = numpy.asarray(rows)
    if rows.dtype == bool:
        return [n for n in range(count) if rows[n]]
    return sorted(set(int(row) for row in rows))


def subtree_rows(parents, rows):
    """The given rows and every descendant of them, increasing, each once."""
    marked = set(selected_rows(rows, len(parents)))
    for n, parent in enumerate(parents):
        if parent >= 0 and parent in marked:
            marked.add(n)
    return sorted(marked)


def world_rows(parents, forwards, inverses, world, world_inverse, rows):
    """worldMatrices with rows=: for each listed row in increasing order,
    world[n] (and world_inverse[n]) from the parent's row as world (and
    world_inverse) hold it then; lists of 16 floats, changed in place."""
    for n in selected_rows(rows, len(parents)):
        parent = parents[n]
        world[n] = list(forwards[n]) if parent < 0 else mat_mul(forwards[n], world[parent])
        if inverses is not None:
            world_inverse[n] = list(inverses[n]) if parent < 0 else mat_mul(world_inverse[parent], inverses[n])


def _lesser(a, b):
    """numpy.minimum of two floats: a NaN on either side is the result."""
    return a if (a < b or a != a) else b


def _greater(a, b):
    return a if (a > b or a != a) else b


def subtree_boxes(parents, lows, highs):
    """Per row, the elementwise minimum of numpy.minimum(lows, highs) and
    maximum of numpy.maximum(lows, highs) over the row and its descendants,
    as two lists of 3-lists: each node's own box counts in its own row and
    in each of its ancestors' rows."""
    low_rows = [[float(v) for v in row[:3]] for row in converted(lows, 2)]
    high_rows = [[float(v) for v in row[:3]] for row in converted(highs, 2)]
    result_lows = [[_lesser(a, b) for a, b in zip(lo, hi)] for lo, hi in zip(low_rows, high_rows)]
    result_highs = [[_greater(a, b) for a, b in zip(lo, hi)] for lo, hi in zip(low_rows, high_rows)]
    for n in range(len(parents)):
        ancestor = parents[n]
        while ancestor >= 0:
            result_lows[ancestor] = [_lesser(a, b) for a, b in zip(result_lows[ancestor], result_lows[n][:3])]
            result_highs[ancestor] = [_greater(a, b) for a, b in zip(result_highs[ancestor], result_highs[n][:3])]
            ancestor = parents[ancestor]
    return result_lows, result_highs


def depth_first_order(parents):
    """(order, ordered_parents): the rows depth-first, roots and children in
    increasing row order, and each ordered row's parent as a position."""
    children = dict((n, [m for m in range(len(parents)) if parents[m] == n]) for n in [-1] + list(range(len(parents))))
    order = []

    def visit(row):
        order.append(row)
        for child in children[row]:
            visit(child)
    for root in children[-1]:
        visit(root)
    position = dict((row, k) for k, row in enumerate(order))
    return order, [-1 if parents[row] < 0 else position[parents[row]] for row in order]


def visible_rows(planes, lows, highs, tolerance=0.0):
    """The rows whose box no plane culls, increasing."""
    return [n for n, verdict in enumerate(plane_cull_boxes(planes, lows, highs, tolerance)) if verdict < 0]


# ----------------------------------------------------------------- cameras

def divide(a, b):
    """a / b as IEEE division gives it, where Python would raise: by zero,
    an infinity or NaN (either sign), NaN for 0 / 0."""
    if b != 0 or a != a or b != b:
        return a / b
    if a == 0:
        return NAN
    return math.copysign(INF, a) * math.copysign(1.0, b)


def matrix_of(entries):
    """16 floats, 0.0 but for entries {(row, column): value}."""
    values = [0.0] * 16
    for (row, column), value in entries.items():
        values[4 * row + column] = value
    return values


def perspective_matrix(field_of_view, aspect, near, far, zero_to_one=False):
    """(forward, inverse) of a perspective projection looking down -z."""
    t = math.tan(field_of_view / 2.0)
    if far == float('inf'):
        if zero_to_one:
            m22, m32, i23, i33 = -1.0, -near, divide(-1.0, near), divide(1.0, near)
        else:
            m22, m32, i23, i33 = -1.0, -(2.0 * near), divide(-1.0, 2.0 * near), divide(1.0, 2.0 * near)
    elif zero_to_one:
        m22, m32 = divide(-far, far - near), divide(-(far * near), far - near)
        i23, i33 = divide(-(far - near), far * near), divide(1.0, near)
    else:
        m22, m32 = divide(-(far + near), far - near), divide(-((2.0 * far) * near), far - near)
        i23, i33 = divide(-(far - near), (2.0 * far) * near), divide(far + near, (2.0 * far) * near)
    forward = matrix_of({(0, 0): divide(1.0, aspect * t), (1, 1): divide(1.0, t), (2, 2): m22, (2, 3): -1.0, (3, 2): m32})
    inverse = matrix_of({(0, 0): aspect * t, (1, 1): t, (2, 3): i23, (3, 2): -1.0, (3, 3): i33})
    return forward, inverse


def orthographic_matrix(left, right, bottom, top, near, far, zero_to_one=False):
    """(forward, inverse) of an orthographic projection of the box."""
    forward = {(0, 0): divide(2.0, right - left), (1, 1): divide(2.0, top - bottom),
               (3, 0): divide(-(right + left), right - left), (3, 1): divide(-(top + bottom), top - bottom),
               (3, 3): 1.0}
    inverse = {(0, 0): (right - left) / 2.0, (1, 1): (top - bottom) / 2.0, (3, 0): (right + left) / 2.0,
               (3, 1): (top + bottom) / 2.0, (3, 3): 1.0}
    if zero_to_one:
        forward.update({(2, 2): divide(-1.0, far - near), (3, 2): divide(-near, far - near)})
        inverse.update({(2, 2): -(far - near), (3, 2): -near})
    else:
        forward.update({(2, 2): divide(-2.0, far - near), (3, 2): divide(-(far + near), far - near)})
        inverse.update({(2, 2): -(far - near) / 2.0, (3, 2): -(far + near) / 2.0})
    return matrix_of(forward), matrix_of(inverse)


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]


def _finite_unit(vector):
    """The vector divided by its length; None for a vector of length 0 or
    with a component that is not finite."""
    return normalised_axis(*vector) if all(_is_finite(v) for v in vector) else None


def look_at_matrix(eye, target, up):
    """(view, cameraToWorld) of a camera at eye looking at target; None
    where lookAtMatrix refuses: eye at target, or so far from it that the
    difference overflows, and up along the view, or so large that its cross
    product with the view overflows."""
    f = _finite_unit([t - e for t, e in zip(target, eye)])
    s = f and _finite_unit(cross(f, up))
    if s is None:
        return None
    u = cross(s, f)
    view = {(3, 0): -dot(s, eye), (3, 1): -dot(u, eye), (3, 2): dot(f, eye), (3, 3): 1.0}
    camera = {(3, 3): 1.0}
    for i in range(3):
        view.update({(i, 0): s[i], (i, 1): u[i], (i, 2): -f[i]})
        camera.update({(0, i): s[i], (1, i): u[i], (2, i): -f[i], (3, i): eye[i]})
    return matrix_of(view), matrix_of(camera)


# ------------------------------------------------------------------ picking

def ray_entry(origin, direction, low, high, t_min=0.0, t_max=float('inf')):
    """Where the ray origin + t * direction first enters the box (low,
    high), or inf where it misses it: the slab statement, axis by axis, in
    doubles."""
    if any(math.isnan(value) for value in list(low[:3]) + list(high[:3])):
        return float('inf')
    near, far = t_min, t_max
    for k in range(3):
        lo, hi = min(low[k], high[k]), max(low[k], high[k])
        reciprocal = 1.0 / direction[k] if direction[k] != 0.0 else float('inf')
        if math.isinf(reciprocal):  # parallel to the slab
            if origin[k] < lo or origin[k] > hi:
                return float('inf')
            continue
        t1, t2 = (lo - origin[k]) * reciprocal, (hi - origin[k]) * reciprocal
        near, far = max(near, min(t1, t2)), min(far, max(t1, t2))
    return near if near <= far else float('inf')


def ray_boxes(origin, direction, lows, highs, t_min=0.0, t_max=float('inf')):
    """Per box, ray_entry; for (R, 3) tables of origins or directions (one
    of them may be a single vector), one list a ray."""
    low_rows = [[float(v) for v in row[:3]] for row in converted(lows, 2)]
    high_rows = [[float(v) for v in row[:3]] for row in converted(highs, 2)]
    origins, directions = converted(origin, 2).tolist(), converted(direction, 2).tolist()
    if not isinstance(origins[0], list) and not isinstance(directions[0], list):
        return [ray_entry(origins, directions, lo, hi, t_min, t_max) for lo, hi in zip(low_rows, high_rows)]
    count = len(origins) if isinstance(origins[0], list) else len(directions)
    origins = origins if isinstance(origins[0], list) else [origins] * count
    directions = directions if isinstance(directions[0], list) else [directions] * count
    return [[ray_entry(o, d, lo, hi, t_min, t_max) for lo, hi in zip(low_rows, high_rows)]
            for o, d in zip(origins, directions)]


def nearest_box(origin, direction, lows, highs, t_min=0.0, t_max=float('inf')):
    """(row, t): the lowest row with the smallest entry, (-1, inf) when the
    ray misses every box."""
    entries = ray_boxes(origin, direction, lows, highs, t_min, t_max)
    best = min(entries) if entries else float('inf')
    return (entries.index(best), best) if best < float('inf') else (-1, float('inf'))


# ------------------------------------------------------------ interpolation

INTERPOLATION_KINDS = ('linear', 'step', 'orientation', 'quaternion', 'cubic', 'cubicquaternion', 'normal')
CUBIC_KINDS = ('cubic', 'cubicquaternion')
KIND_COLUMNS = {'orientation': 4, 'quaternion': 4, 'cubicquaternion': 4, 'normal': 3}
STRAIGHT_BLEND_ABOVE = 0.9999999
REFUSED_KEY_ROWS = {
    'orientation': 'Orientation key must not have a zero axis and a non-zero angle',
    'quaternion': 'Quaternion key must be four finite numbers, not all zero',
    'normal': 'Normal key must be three finite numbers, not all zero',
}


def refuses_key_row(kind, row):
    """Whether a key's row is one the kind cannot blend."""
    if kind == 'orientation':
        return row[0] == 0 and row[1] == 0 and row[2] == 0 and not is_no_rotation(row[3])
    if kind in ('quaternion', 'normal'):
        return not all(_is_finite(c) for c in row) or all(c == 0 for c in row)
    return False


def first_unordered_key(keys):
    """The first key that is not finite or is below the one before, or None."""
    for n, key in enumerate(keys):
        if not _is_finite(key) or (n > 0 and key < keys[n - 1]):
            return n
    return None


def _dot(a, b):
    total = a[0] * b[0]
    for x, y in zip(a[1:], b[1:]):
        total += x * y
    return total


def unit_of(vector):
    """The vector over its length, scaled first by the power of two that
    brings its largest component into [0.5, 1) when its squared length is
    not a normal number (and it is finite and not zero); zero gives NaN."""
    squared = _dot(vector, vector)
    out_of_range = squared == 0 or abs(squared) < 2.2250738585072014e-308 or math.isinf(squared)
    largest = max(abs(c) for c in vector)
    if out_of_range and all(_is_finite(c) for c in vector) and largest != 0:
        exponent = -math.frexp(largest)[1]
        vector = [ldexp(c, exponent) for c in vector]
    length = math.sqrt(_dot(vector, vector))
    return [divide(c, length) for c in vector]


# The circular functions of the quaternion statements: Taylor series, their
# coefficients rounded to nearest, by Horner's rule in z = x * x.
HALF_PI_HIGH = 1.5707963267948966
HALF_PI_LOW = 6.123233995736766e-17
QUARTER_PI_HIGH = 0.7853981633974483
QUARTER_PI_LOW = 3.061616997868383e-17
HALF_PI_PARTS = (1.5707963267341256, 6.077100506303966e-11, 2.0222662487959506e-21)
TWO_OVER_PI = 0.6366197723675814
ROUNDING = 6755399441055744.0
REDUCIBLE_UP_TO = 524288.0
DIRECT_ARC_SINE_BELOW = 0.5
SHIFTED_ARC_TANGENT_ABOVE = 0.5
ARC_SINE_COEFFICIENTS = [float(fractions.Fraction(math.factorial(2 * k), 4 ** k * math.factorial(k) ** 2 * (2 * k + 1)))
                         for k in range(1, 24)]
ARC_TANGENT_COEFFICIENTS = [float(fractions.Fraction((-1) ** k, 2 * k + 1)) for k in range(1, 27)]
SINE_COEFFICIENTS = [float(fractions.Fraction((-1) ** k, math.factorial(2 * k + 1))) for k in range(1, 9)]
COSINE_COEFFICIENTS = [float(fractions.Fraction((-1) ** k, math.factorial(2 * k))) for k in range(1, 9)]


def horner(z, coefficients):
    total = coefficients[-1]
    for c in reversed(coefficients[:-1]):
        total = c + z * total
    return total


def arc_cosine(c):
    """acos(c) for c in [-1, 1], as the kernels compute it."""
    if abs(c) <= DIRECT_ARC_SINE_BELOW:
        z = c * c
        return HALF_PI_HIGH - (c - (HALF_PI_LOW - c * (z * horner(z, ARC_SINE_COEFFICIENTS))))
    z = (1.0 - abs(c)) * 0.5
    w = math.sqrt(z)
    arc_sine = w + w * (z * horner(z, ARC_SINE_COEFFICIENTS))
    return 2.0 * arc_sine if c > 0 else 2.0 * (HALF_PI_HIGH - (arc_sine - HALF_PI_LOW))


def sine_and_cosine(x):
    """(sin(x), cos(x)) as the kernels compute them: reduced by the nearest
    multiple j of pi/2 where |x| <= 2^19, the C library's beyond."""
    if not abs(x) <= REDUCIBLE_UP_TO:
        return _nan_if_raises(math.sin, x), _nan_if_raises(math.cos, x)
    j = (x * TWO_OVER_PI + ROUNDING) - ROUNDING
    r = ((x - j * HALF_PI_PARTS[0]) - j * HALF_PI_PARTS[1]) - j * HALF_PI_PARTS[2]
    z = r * r
    s = r + r * (z * horner(z, SINE_COEFFICIENTS))
    c = 1.0 + z * horner(z, COSINE_COEFFICIENTS)
    return [(s, c), (c, -s), (-s, -c), (-c, s)][int(j - 4 * math.floor(j / 4))]


def arc_tangent(y, x):
    """atan2(y, x) for y > 0, x >= 0, as the kernels compute it."""
    steep = x < y
    u = divide(x, y) if steep else divide(y, x)
    shifted = u > SHIFTED_ARC_TANGENT_ABOVE
    v = (u - 1.0) / (u + 1.0) if shifted else u
    z = v * v
    a = v + v * (z * horner(z, ARC_TANGENT_COEFFICIENTS))
    angle = QUARTER_PI_HIGH + (a + QUARTER_PI_LOW) if shifted else a
    return HALF_PI_HIGH - (angle - HALF_PI_LOW) if steep else angle


def spherical_blend(u0, u1, c, t):
    """Along the great circle from u0 to u1 (unit vectors, c their dot
    product), straight where the arc is too short, made unit length:
    sin((1 - t) * arc) / sin(arc) as cos(t * arc) - c * sin(t * arc) / sin(arc)."""
    if c > STRAIGHT_BLEND_ABOVE:
        blended = [(1.0 - t) * a + t * b for a, b in zip(u0, u1)]
    else:
        c = max(c, -1.0)
        arc = arc_cosine(c)
        sine = math.sqrt((1.0 - c) * (1.0 + c))
        partial_sine, partial_cosine = sine_and_cosine(t * arc)
        b = divide(partial_sine, sine)
        a = partial_cosine - c * b
        blended = [a * x + b * y for x, y in zip(u0, u1)]
    return unit_of(blended)


def quaternion_blend(u0, u1, t):
    """The shorter-arc spherical blend of two unit quaternions."""
    c = _dot(u0, u1)
    if c < 0:
        u1 = [-x for x in u1]
        c = -c
    return spherical_blend(u0, u1, c, t)


def cubic_blend(v0, b0, a1, v1, t, span):
    """glTF's cubic spline over a key interval of length span."""
    s2 = t * t
    s3 = s2 * t
    h00 = 2.0 * s3 - 3.0 * s2 + 1.0
    h10 = s3 - 2.0 * s2 + t
    h01 = 3.0 * s2 - 2.0 * s3
    h11 = s3 - s2
    return [h00 * p + h10 * (span * m) + h01 * q + h11 * (span * n) for p, m, n, q in zip(v0, b0, a1, v1)]


def blend(kind, rows, i, t, span):
    """The kind's blend of keys i and i + 1 at t (rows three a key for the cubic kinds)."""
    if kind == 'linear':
        return [(1.0 - t) * a + t * b for a, b in zip(rows[i], rows[i + 1])]
    if kind == 'step':
        return list(rows[i])
    if kind in CUBIC_KINDS:
        result = cubic_blend(rows[3 * i + 1], rows[3 * i + 2], rows[3 * i + 3], rows[3 * i + 4], t, span)
        return unit_of(result) if kind == 'cubicquaternion' else result
    if kind == 'quaternion':
        return quaternion_blend(unit_of(rows[i]), unit_of(rows[i + 1]), t)
    if kind == 'orientation':
        q0 = rotation_quaternion(*rows[i])
        q1 = rotation_quaternion(*rows[i + 1])
        return list(_rotation_of_quaternion(*quaternion_blend(q0, q1, t)))
    u0, u1 = unit_of(rows[i]), unit_of(rows[i + 1])
    return spherical_blend(u0, u1, _dot(u0, u1), t)


def interpolated(kind, keys, rows, fraction):
    """One interpolator's value at a fraction: keys (times, not decreasing)
    and rows (one a key, three for the cubic kinds) as lists of floats."""
    width = len(rows[0])
    if fraction != fraction:
        return [fraction] * width
    value_row = 1 if kind in CUBIC_KINDS else 0
    per_key = 3 if kind in CUBIC_KINDS else 1
    if fraction < keys[0]:
        return list(rows[value_row])
    i = max(n for n, key in enumerate(keys) if key <= fraction)
    if i == len(keys) - 1 or keys[i] == fraction:
        return list(rows[i * per_key + value_row])
    span = keys[i + 1] - keys[i]
    return blend(kind, rows, i, (fraction - keys[i]) / span, span)
