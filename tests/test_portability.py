"""The built modules need nothing newer than manylinux2014 (CentOS 7) has,
so that a wheel of them installs on old systems: the libraries they load
and the versions of the C library and C++ runtime symbols they use."""
import re
import subprocess

import pytest

import affinekit
import planesieve
from conftest import sanitized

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


@pytest.mark.skipif(sanitized(), reason='a sanitizer build loads its runtime')
@pytest.mark.parametrize('module', [affinekit, planesieve], ids=lambda module: module.__name__)
def test_needs_nothing_newer_than_manylinux2014(module):
    needed = set(re.findall(r'NEEDED\s+(\S+)', dynamic_section(module, '-p')))
    assert needed <= LIBRARIES
    versions = set(re.findall(r'\b(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9.]+)\b', dynamic_section(module, '-T')))
    too_new = sorted('%s_%s' % (name, number) for name, number in versions
                     if tuple(int(part) for part in number.split('.')) > NEWEST[name])
    assert too_new == []
