"""The Windows modules, checked on Linux, where they are built (make
check-windows names their folder in KESTREL_WINDOWS_MODULES): each imports
nothing but the interpreter's DLL and the system's, and exports its init
function alone."""
import glob
import os
import re
import subprocess

import pytest

FOLDER = os.environ.get('KESTREL_WINDOWS_MODULES')
MODULES = sorted(glob.glob(os.path.join(FOLDER, '*', '*', '*.pyd'))) if FOLDER else []
NAMES = [os.path.relpath(path, FOLDER) for path in MODULES]
# The system's DLLs the modules may import: the Windows API, the C runtime
# every Windows has (msvcrt) and the one the interpreter takes its math from
# (the UCRT, through its api-ms-win-crt forwarders).
SYSTEM = re.compile(r'^(kernel32\.dll|msvcrt\.dll|api-ms-win-crt-[a-z]+-l1-1-0\.dll)$')
INTERPRETER = re.compile(r'^python3\d+\.dll$')

pytestmark = pytest.mark.skipif(not MODULES, reason='no Windows build named (make check-windows checks its own)')


def private_headers(path):
    try:
        return subprocess.check_output(['objdump', '-p', path]).decode()
    except OSError:
        pytest.skip('objdump is not available')


@pytest.mark.parametrize('path', MODULES, ids=NAMES)
def test_imports_only_the_interpreter_and_the_system(path):
    imported = [name.lower() for name in re.findall(r'DLL Name: (\S+)', private_headers(path))]
    assert [name for name in imported if not SYSTEM.match(name) and not INTERPRETER.match(name)] == []
    assert len([name for name in imported if INTERPRETER.match(name)]) == 1


@pytest.mark.parametrize('path', MODULES, ids=NAMES)
def test_exports_its_init_function_alone(path):
    table = private_headers(path).split('[Ordinal/Name Pointer] Table', 1)
    exported = re.findall(r'^\s+\[\s*\d+\]\s+(\S+)$', table[1].split('\n\n')[0], re.M) if len(table) == 2 else []
    assert exported == ['PyInit_' + os.path.basename(path).split('.')[0]]
