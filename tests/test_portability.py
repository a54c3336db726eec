"""The built modules load only the libraries manylinux2014 (CentOS 7) has,
and a wheel's build needs no newer symbol versions of the C library and C++
runtime than it offers, so that the wheel installs on old systems. A build
from the sources needs what the system it was built on has (Debian sid's
glibc 2.43 there), and the wheels are built with this project's own
toolchain (make wheels)."""
import glob
import os
import re
import subprocess

import pytest

import affinekit
import planesieve
from conftest import WINDOWS, sanitized

# manylinux2014's libraries and the newest symbol versions it offers
# (the same on x86-64 and aarch64).
LIBRARIES = {'libc.so.6', 'libm.so.6', 'libpthread.so.0', 'libdl.so.2', 'librt.so.1', 'libstdc++.so.6',
             'libgcc_s.so.1', 'ld-linux-x86-64.so.2', 'ld-linux-aarch64.so.1'}
NEWEST = {'GLIBC': (2, 17), 'GLIBCXX': (3, 4, 19), 'CXXABI': (1, 3, 7), 'GCC': (4, 8, 0)}


def dynamic_section(module, option):
    try:
        return subprocess.check_output(['objdump', option, module.__file__]).decode()
    except OSError:
        pytest.skip('objdump is not available')


def installed_from_manylinux2014_wheel(module):
    """Whether the module was installed from a wheel tagged manylinux2014:
    its distribution's WHEEL file, beside it, says so."""
    folder = os.path.dirname(os.path.abspath(module.__file__))
    tags = []
    for path in glob.glob(os.path.join(folder, 'kestrel_accel-*.dist-info', 'WHEEL')):
        with open(path) as wheel:
            tags += [line.split(':', 1)[1].strip() for line in wheel if line.startswith('Tag:')]
    return any('manylinux2014' in tag for tag in tags)


MODULES = pytest.mark.parametrize('module', [affinekit, planesieve], ids=lambda module: module.__name__)
pytestmark = pytest.mark.skipif(WINDOWS, reason='ELF checks: the Windows modules are PE files, whose imports and '
                                'exports are checked on Linux (test_windows_modules.py)')
NOT_SANITIZED = pytest.mark.skipif(sanitized(), reason='a sanitizer build loads its runtime')


@NOT_SANITIZED
@MODULES
def test_loads_only_manylinux2014_libraries(module):
    needed = set(re.findall(r'NEEDED\s+(\S+)', dynamic_section(module, '-p')))
    assert needed <= LIBRARIES


@NOT_SANITIZED
@MODULES
def test_wheel_needs_no_symbol_version_newer_than_manylinux2014(module):
    if not installed_from_manylinux2014_wheel(module):
        pytest.skip('a build from the sources, not a manylinux2014 wheel: it needs what its own system has')
    versions = set(re.findall(r'\b(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9.]+)\b', dynamic_section(module, '-T')))
    too_new = sorted('%s_%s' % (name, number) for name, number in versions
                     if tuple(int(part) for part in number.split('.')) > NEWEST[name])
    assert too_new == []
