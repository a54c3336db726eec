# Type stubs for the native module affinekit. Positional-only parameters are
# spelled with two leading underscores, so that the mypy of every supported
# Python 3 reads them.
from typing import Dict, Optional, Tuple, Union, overload

from typing_extensions import Literal

import numpy
from numpy.typing import ArrayLike, NDArray

# A new (4, 4) float64 array, row-vector layout: a point is the row
# (x, y, z, 1) on the left; the translation sits in row 3.
Matrix = NDArray[numpy.float64]

# (forward, inverse), or (None, None) when the transform is the identity.
MatrixPair = Union[Tuple[Matrix, Matrix], Tuple[None, None]]

def transMatrix(__vector: Optional[ArrayLike]) -> MatrixPair:
    """transMatrix( [x,y,z] ): translation matrix and its inverse."""

def scaleMatrix(__vector: Optional[ArrayLike]) -> MatrixPair:
    """scaleMatrix( [x,y,z] ): scale matrix and its inverse."""

def rotMatrix(__vector: Optional[ArrayLike]) -> MatrixPair:
    """rotMatrix( [x,y,z,a] ): rotation by a radians about the axis, and its inverse."""

# Two new (or the given) C-contiguous (N, 4, 4) float64 arrays: matrix n is
# what the single function gives for row n, the identity for (None, None).
# A new result of 128 KiB or more (here and for every table function) has a
# capsule as its base, which owns its memory and hands it to a later result
# once the array is gone.
MatrixTables = Tuple[NDArray[numpy.float64], NDArray[numpy.float64]]

# rows: the rows of out to compute (integer indices in any order, repeats
# ignored, or a boolean mask of N values); it needs out, whose other rows
# keep their values. The same for every table function.
Rows = Optional[ArrayLike]

def transMatrices(table: ArrayLike, out: Optional[MatrixTables] = ..., rows: Rows = ...) -> MatrixTables:
    """transMatrices( table[][3], out=None ): translation matrices and their inverses."""

def scaleMatrices(table: ArrayLike, out: Optional[MatrixTables] = ..., rows: Rows = ...) -> MatrixTables:
    """scaleMatrices( table[][3], out=None ): scale matrices and their inverses."""

def rotMatrices(table: ArrayLike, out: Optional[MatrixTables] = ..., rows: Rows = ...) -> MatrixTables:
    """rotMatrices( table[][4], out=None ): rotation matrices and their inverses."""

# A new (or the given) C-contiguous (N, 4) float64 array: quaternions
# (x, y, z, w), or axis-angle rotations (x, y, z, a) with a in [0, pi].
def rotationsToQuaternions(
    table: ArrayLike, out: Optional[NDArray[numpy.float64]] = ..., rows: Rows = ...
) -> NDArray[numpy.float64]:
    """rotationsToQuaternions( table[][4], out=None, rows=None ): quaternions x,y,z,w of rotations."""

def quaternionsToRotations(
    table: ArrayLike, out: Optional[NDArray[numpy.float64]] = ..., rows: Rows = ...
) -> NDArray[numpy.float64]:
    """quaternionsToRotations( table[][4], out=None, rows=None ): axis-angle rotations of quaternions."""

# The kinds of interpolator, and what each reads: D columns a key, three
# rows a key for the cubic kinds (in-tangent, value, out-tangent).
Interpolation = Literal['linear', 'step', 'orientation', 'quaternion', 'cubic', 'cubicquaternion', 'normal']

# A new (or the given) C-contiguous float64 array of one row an interpolator:
# (M, D) with offsets, (P, D) for values of shape (K, P, D) without.
def interpolate(
    kind: Interpolation,
    keys: ArrayLike,
    values: ArrayLike,
    fractions: ArrayLike,
    offsets: Optional[ArrayLike] = ...,
    out: Optional[NDArray[numpy.float64]] = ...,
    rows: Rows = ...,
) -> NDArray[numpy.float64]:
    """interpolate( kind, keys[], values[][], fractions, offsets=None, out=None, rows=None ): many
    keyframe interpolators, each at its fraction."""

def transformMatrix(
    translation: Optional[ArrayLike] = ...,
    rotation: Optional[ArrayLike] = ...,
    scale: Optional[ArrayLike] = ...,
    scaleOrientation: Optional[ArrayLike] = ...,
    center: Optional[ArrayLike] = ...,
    orientation: Optional[ArrayLike] = ...,
) -> MatrixPair:
    """transformMatrix( translation, rotation, scale, scaleOrientation, center, orientation ): a scene
    node's transform C' O' S O R C T and its inverse T' C' R' O' S' O C, in row vectors; R the
    quaternion orientation's in place of rotation's."""

@overload
def transformMatrices(
    translations: Optional[ArrayLike] = ...,
    rotations: Optional[ArrayLike] = ...,
    scales: Optional[ArrayLike] = ...,
    scaleOrientations: Optional[ArrayLike] = ...,
    centers: Optional[ArrayLike] = ...,
    out: Optional[MatrixTables] = ...,
    inverses: Literal[True] = ...,
    rows: Rows = ...,
    orientations: Optional[ArrayLike] = ...,
) -> MatrixTables:
    """transformMatrices( translations, ..., out=None, inverses=True ): transformMatrix for each row
    of the tables."""

# With inverses=False, the forward matrices alone: (forward, None).
@overload
def transformMatrices(
    translations: Optional[ArrayLike] = ...,
    rotations: Optional[ArrayLike] = ...,
    scales: Optional[ArrayLike] = ...,
    scaleOrientations: Optional[ArrayLike] = ...,
    centers: Optional[ArrayLike] = ...,
    out: Optional[Tuple[NDArray[numpy.float64], None]] = ...,
    *,
    inverses: Literal[False],
    rows: Rows = ...,
    orientations: Optional[ArrayLike] = ...,
) -> Tuple[NDArray[numpy.float64], None]: ...

# (world, worldInverse); worldInverse is None when no inverses are given.
WorldTables = Tuple[NDArray[numpy.float64], Optional[NDArray[numpy.float64]]]

def worldMatrices(
    parents: ArrayLike,
    forwards: ArrayLike,
    inverses: Optional[ArrayLike] = ...,
    out: Optional[Tuple[NDArray[numpy.float64], Optional[NDArray[numpy.float64]]]] = ...,
    rows: Rows = ...,
) -> WorldTables:
    """worldMatrices( parents[], forwards[][4][4], inverses=None, out=None, rows=None ): world matrices
    of a hierarchy, world[n] = forwards[n] . world[parents[n]]."""

def subtreeRows(parents: ArrayLike, rows: ArrayLike) -> NDArray[numpy.intp]:
    """subtreeRows( parents[], rows[] ): the given rows and every descendant of them, sorted."""

# (worldLows, worldHighs): two new (or the given) C-contiguous (N, 3)
# float64 arrays, the axis-aligned box around each moved box.
BoxTables = Tuple[NDArray[numpy.float64], NDArray[numpy.float64]]

def transformBoxes(matrices: ArrayLike, lows: ArrayLike, highs: ArrayLike,
                   out: Optional[BoxTables] = ..., rows: Rows = ...) -> BoxTables:
    """transformBoxes( matrices[][4][4], lows[][3], highs[][3], out=None ): the world box around
    each box moved by its matrix (or by one matrix for all)."""

# (subtreeLows, subtreeHighs): two new (or the given) C-contiguous (N, 3)
# float64 arrays, the box around each node's own box and every box below it.
def subtreeBoxes(parents: ArrayLike, lows: ArrayLike, highs: ArrayLike,
                 out: Optional[BoxTables] = ..., rows: Rows = ...) -> BoxTables:
    """subtreeBoxes( parents[], lows[][3], highs[][3], out=None, rows=None ): the box around each
    node's subtree; rows lists the nodes whose boxes changed."""

# (order, orderedParents): the rows depth-first, and the parents of the
# hierarchy laid out in that order.
def depthFirstOrder(parents: ArrayLike) -> Tuple[NDArray[numpy.intp], NDArray[numpy.intp]]:
    """depthFirstOrder( parents[] ): the depth-first order of a hierarchy, to lay its tables out in."""

# The camera: (forward, inverse), two new (or the given) (4, 4) float64
# arrays, in row vectors looking down -z. zeroToOne: clip depth from 0 to w
# instead of from -w to w.
CameraPair = Tuple[Matrix, Matrix]

def perspectiveMatrix(fieldOfView: float, aspect: float, near: float, far: float, zeroToOne: bool = ...,
                      out: Optional[CameraPair] = ...) -> CameraPair:
    """perspectiveMatrix( fieldOfView, aspect, near, far, zeroToOne=False, out=None ): a camera's
    perspective projection and its inverse."""

def orthographicMatrix(left: float, right: float, bottom: float, top: float, near: float, far: float,
                       zeroToOne: bool = ..., out: Optional[CameraPair] = ...) -> CameraPair:
    """orthographicMatrix( left, right, bottom, top, near, far, zeroToOne=False, out=None ): a
    camera's orthographic projection of a box and its inverse."""

def lookAtMatrix(eye: ArrayLike, target: ArrayLike, up: ArrayLike,
                 out: Optional[CameraPair] = ...) -> CameraPair:
    """lookAtMatrix( eye[3], target[3], up[3], out=None ): (view, cameraToWorld), the view of a
    camera at eye looking at target and the camera's own transform."""

# The kernel in use ("scalar", "sse2", "avx2" or "avx512"; each family's when
# they differ), the kernel that runs each family of functions (the fastest,
# timed at import), and every kernel this CPU supports; AFFINEKIT_KERNEL
# forces one for all at import.
kernel: str
kernelFor: Dict[str, str]
kernels: Tuple[str, ...]
