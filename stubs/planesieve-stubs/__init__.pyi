# Type stubs for the native module planesieve. Positional-only parameters are
# spelled with two leading underscores, and Literal comes from
# typing_extensions (a stub is never run), so that the mypy of every supported
# Python 3 reads them.
from typing import Dict, Optional, Tuple, Union

from typing_extensions import Literal

import numpy
from numpy.typing import ArrayLike, NDArray

# (1, index of the first plane with every point outside), or (0, None).
CullResult = Union[Tuple[Literal[1], int], Tuple[Literal[0], None]]

def planeCull(__planes: ArrayLike, __points: ArrayLike, __tolerance: float = ...) -> CullResult:
    """planeCull( planes[][4], points[][4] ): frustum culling of points against planes."""

# The kernel in use ("scalar", "sse2", "avx2" or "avx512"; each family's when
# they differ), the kernel that runs each family of functions (the fastest,
# timed at import), and every kernel this CPU supports; PLANESIEVE_KERNEL
# forces one for all at import.
kernel: str
kernelFor: Dict[str, str]
kernels: Tuple[str, ...]

# Per box or point table, the first culling plane's index, or -1 (a new
# result of 128 KiB or more has a capsule as its base, which owns its memory).
Verdicts = NDArray[numpy.intp]

# rows: the rows of out to decide (integer indices or a boolean mask of N
# values); it needs out, whose other rows keep their values.
def planeCullBoxes(planes: ArrayLike, lows: ArrayLike, highs: ArrayLike, tolerance: float = ...,
                   out: Optional[Verdicts] = ..., rows: Optional[ArrayLike] = ...) -> Verdicts:
    """planeCullBoxes( planes[][4], lows[][3], highs[][3], tolerance=0.0, out=None )."""

def planeCullMany(planes: ArrayLike, pointTables: ArrayLike, tolerance: float = ...,
                  out: Optional[Verdicts] = ..., rows: Optional[ArrayLike] = ...) -> Verdicts:
    """planeCullMany( planes[][4], pointTables[][][3], tolerance=0.0, out=None )."""

# A hierarchy of boxes: parents, each box, and the box around each subtree
# (affinekit.subtreeBoxes); the verdicts of planeCullBoxes, subtree by subtree.
def cullTree(planes: ArrayLike, parents: ArrayLike, lows: ArrayLike, highs: ArrayLike, subtreeLows: ArrayLike,
             subtreeHighs: ArrayLike, tolerance: float = ..., out: Optional[Verdicts] = ...) -> Verdicts:
    """cullTree( planes[][4], parents[], lows[][3], highs[][3], subtreeLows[][3], subtreeHighs[][3],
    tolerance=0.0, out=None )."""

# The rows whose planeCullBoxes verdict is -1, increasing.
def visibleRows(planes: ArrayLike, parents: ArrayLike, lows: ArrayLike, highs: ArrayLike, subtreeLows: ArrayLike,
                subtreeHighs: ArrayLike, tolerance: float = ...) -> NDArray[numpy.intp]:
    """visibleRows( planes[][4], parents[], lows[][3], highs[][3], subtreeLows[][3], subtreeHighs[][3],
    tolerance=0.0 )."""

# Picking: where the ray origin + t * direction first enters each box, inf
# where it misses it; (R, N) for (R, 3) tables of origins or directions.
Entries = NDArray[numpy.float64]

def rayBoxes(origin: ArrayLike, direction: ArrayLike, lows: ArrayLike, highs: ArrayLike, tMin: float = ...,
             tMax: float = ..., out: Optional[Entries] = ..., rows: Optional[ArrayLike] = ...) -> Entries:
    """rayBoxes( origin[3], direction[3], lows[][3], highs[][3], tMin=0.0, tMax=inf, out=None, rows=None )."""

# (row, t): the lowest row with the smallest rayBoxes entry, or (-1, inf).
def nearestBox(origin: ArrayLike, direction: ArrayLike, parents: ArrayLike, lows: ArrayLike, highs: ArrayLike,
               subtreeLows: ArrayLike, subtreeHighs: ArrayLike, tMin: float = ...,
               tMax: float = ...) -> Tuple[int, float]:
    """nearestBox( origin[3], direction[3], parents[], lows[][3], highs[][3], subtreeLows[][3],
    subtreeHighs[][3], tMin=0.0, tMax=inf )."""

# The six planes (6, 4) left, right, bottom, top, near, far of a camera
# matrix in row vectors, each inside where its value is >= 0; normalised, a
# culling tolerance is a distance in world units.
Planes = NDArray[numpy.float64]

def frustumPlanes(matrix: ArrayLike, zeroToOne: bool = ..., normalize: bool = ...,
                  out: Optional[Planes] = ...) -> Planes:
    """frustumPlanes( matrix[4][4], zeroToOne=False, normalize=True, out=None )."""
