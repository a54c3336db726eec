"""The example scripts the documentation shows run as written, on both
interpreters (the recipes for more than one core on Python 3, with dask)."""
import os
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'examples')
pytestmark = pytest.mark.skipif(not os.path.isdir(EXAMPLES), reason='the examples are not here')


def dask_missing():
    try:
        import dask.array  # noqa: F401
    except ImportError:
        return True
    return False


@pytest.mark.parametrize('script, expected', [
    ('demo.py', "the hand's origin in the world"),
    ('frame.py', 'as the whole frame says: True\ndepth-first, subtree by subtree:'),
    ('frame.py', 'rows to draw, as the whole frame says: True'),
    ('frame.py', 'animated, half the samplers running: '),
    ('frame.py', 'visible, as the whole frame says: True\ndepth-first'),
    ('frame.py', 'from the eye, as rayBoxes says: True'),
    pytest.param('parallel_cull.py', 'True\nTrue\n', marks=pytest.mark.skipif(
        sys.version_info[0] < 3 or dask_missing(), reason='the recipes are for Python 3, with dask')),
])
def test_example_runs(script, expected):
    # Lines end with \r\n on Windows.
    output = subprocess.check_output([sys.executable, os.path.join(EXAMPLES, script)]).decode().replace('\r\n', '\n')
    assert expected in output
