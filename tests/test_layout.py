"""The sources keep their layout's rule: a module's folder holds what Python
sees (argument readers, result makers, the functions), and the kernels/
folder beneath it, like common/kernels/, holds the numeric work those
functions hand down in job structs, which never sees the interpreter. A file
under kernels/ includes no header of Python or numpy, no header from outside
a kernels/ folder (the modules' glue), and names nothing of their APIs. And
every source file opens with a comment saying what it holds, and is named in
the development page's layout tree."""
import io
import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ('affinekit', 'planesieve', 'common')
KERNELS = 'kernels'
SOURCE_ENDINGS = ('.cpp', '.hpp')

# A copy of the suite without the sources beside it has nothing to check.
pytestmark = pytest.mark.skipif(not os.path.isfile(os.path.join(ROOT, 'setup.py')),
                                reason='the sources are not here')

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
INTERPRETER_HEADER = re.compile(r'^(Python\.h|numpy/|structmember\.h|pyconfig\.h)')
# Python's and numpy's names: Py_ssize_t, PyObject, _object (PyObject's
# struct), npy_intp, NPY_DOUBLE, PyArray_... .
INTERPRETER_NAME = re.compile(r'\b(Py[A-Z_]\w*|_object|npy_\w+|NPY_\w+)\b')
COMMENT_OR_STRING = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', re.S)


def read(path):
    with io.open(path, encoding='utf-8') as source:
        return source.read()


def relative(path):
    return os.path.relpath(path, ROOT).replace(os.sep, '/')


def sources(folder):
    found = []
    for path, _, names in os.walk(os.path.join(ROOT, folder)):
        found += [os.path.join(path, name) for name in names if name.endswith(SOURCE_ENDINGS)]
    return sorted(found)


def is_kernel_file(path):
    return KERNELS in relative(path).split('/')[:-1]


def kernel_faults(path, text):
    """What in the kernel file at path, holding text, breaks the rule."""
    faults = []
    for delimiter, header in INCLUDE.findall(text):
        if delimiter == '<':
            if INTERPRETER_HEADER.match(header):
                faults.append('includes <%s>' % header)
            continue
        target = os.path.normpath(os.path.join(os.path.dirname(path), header))
        if not is_kernel_file(target):
            faults.append('includes "%s", which is not under a kernels/ folder' % header)
    code = COMMENT_OR_STRING.sub(' ', INCLUDE.sub(' ', text))
    faults += ['names %s' % name for name in sorted(set(INTERPRETER_NAME.findall(code)))]
    return faults


def test_kernel_files_see_nothing_of_the_interpreter():
    kernel_files = [path for folder in FOLDERS for path in sources(folder) if is_kernel_file(path)]
    for folder in FOLDERS:
        assert any(relative(path).startswith(folder + '/kernels/') for path in kernel_files), folder
    faults = ['%s %s' % (relative(path), fault) for path in kernel_files for fault in kernel_faults(path, read(path))]
    assert faults == []


# The check itself, on a kernel file of planesieve's as it might be edited.
EDITED_KERNEL = os.path.join(ROOT, 'planesieve', 'kernels', 'edited.cpp')


@pytest.mark.parametrize('text, faults', [
    ('#include "kernels.hpp"\n#include "../../common/kernels/scratch.hpp"\n#include <cmath>\n', []),
    ('// a PyObject or npy_intp in a comment\nconst char* s = "Py_None";\n', []),
    ('#include <Python.h>\n', ['includes <Python.h>']),
    ('  #  include <numpy/arrayobject.h>\n', ['includes <numpy/arrayobject.h>']),
    ('#include "../arguments.hpp"\n', ['includes "../arguments.hpp", which is not under a kernels/ folder']),
    ('#include "../../common/numpy_module.hpp"\n',
     ['includes "../../common/numpy_module.hpp", which is not under a kernels/ folder']),
    ('struct _object;\nvoid f(_object* o, npy_intp n);\n', ['names _object', 'names npy_intp']),
    ('Py_ssize_t count = PyTuple_GET_SIZE(args);\n', ['names PyTuple_GET_SIZE', 'names Py_ssize_t']),
])
def test_the_kernel_check_finds(text, faults):
    assert kernel_faults(EDITED_KERNEL, text) == faults


def test_every_source_file_opens_with_what_it_holds():
    files = [path for folder in FOLDERS + ('bench',) for path in sources(folder)]
    assert [relative(path) for path in files if not read(path).startswith('//')] == []


DEVELOPMENT_PAGE = os.path.join(ROOT, 'docs', 'development.rst')


@pytest.mark.skipif(not os.path.isfile(DEVELOPMENT_PAGE), reason='the documentation is not here')
def test_the_development_page_names_every_source_file():
    """Its layout tree names each file, or a header and source pair as name.hpp/.cpp."""
    page = read(DEVELOPMENT_PAGE)

    def named(path):
        name = os.path.basename(path)
        return name in page or os.path.splitext(name)[0] + '.hpp/.cpp' in page
    assert [relative(path) for folder in FOLDERS for path in sources(folder) if not named(path)] == []
