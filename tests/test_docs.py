"""Every example of the README and of the documentation runs, page by page,
in the order a reader pastes them, on both interpreters; the reference has
an entry for every public name of both modules, with the signature the
module itself reports; the version is the same everywhere it is told."""
from __future__ import print_function

import __future__
import doctest
import glob
import inspect
import io
import os
import re
import sys

import pytest

import affinekit
import planesieve

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCS = os.path.join(ROOT, 'docs')
MODULES = (affinekit, planesieve)

# The pages, the README first; an sdist or a checkout without them skips.
PAGES = [os.path.join(ROOT, 'README.md')] + sorted(glob.glob(os.path.join(DOCS, '*.rst'))
                                                 + glob.glob(os.path.join(DOCS, '*', '*.rst')))
pytestmark = pytest.mark.skipif(not os.path.isdir(DOCS), reason='the documentation is not here')

# Examples compile as Python 3 reads them, on Python 2 too.
FUTURE = {'print_function': __future__.print_function, 'division': __future__.division}
OPTIONS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def read(path):
    with io.open(path, encoding='utf-8') as page:
        return page.read()


def example_text(path):
    """The page's text with Markdown's code fences blanked, so that an
    example's expected output ends where its block does."""
    text = read(path)
    if path.endswith('.md'):
        text = re.sub(r'(?m)^```.*$', '', text)
    return text


def page_id(path):
    return os.path.relpath(path, ROOT)


@pytest.mark.parametrize('path', PAGES, ids=page_id)
def test_examples_run_as_written(path):
    parser = doctest.DocTestParser()
    test = parser.get_doctest(example_text(path), dict(FUTURE), page_id(path), path, 0)
    if not test.examples:
        pytest.skip('no examples on this page')
    runner = doctest.DocTestRunner(optionflags=OPTIONS)
    output = []
    runner.run(test, out=output.append)
    failures, tried = runner.summarize(verbose=False)
    assert failures == 0, ''.join(output)


# ----------------------------------------------------------- the reference

REFERENCE = {module: os.path.join(DOCS, 'reference', module.__name__ + '.rst') for module in MODULES}
ENTRY = re.compile(r'^\.\. py:(function|data):: (\w+)(\((.*)\))?\s*$', re.M)


def public_names(module):
    return sorted(name for name in dir(module) if not name.startswith('_') or name == '__version__')


def reference_entries(module):
    """name -> the signature text of its entry (None for an attribute)."""
    return {match.group(2): match.group(4) for match in ENTRY.finditer(read(REFERENCE[module]))}


@pytest.mark.parametrize('module', MODULES, ids=lambda module: module.__name__)
def test_the_reference_has_an_entry_for_every_public_name(module):
    entries = reference_entries(module)
    names = public_names(module)
    assert sorted(entries) == names


@pytest.mark.skipif(sys.version_info[0] < 3, reason='text signatures are for Python 3')
@pytest.mark.parametrize('module', MODULES, ids=lambda module: module.__name__)
def test_reference_signatures_are_the_modules_own(module):
    """Every function but the four whose docstrings are fixed reports its
    signature; the reference shows that very signature."""
    fixed = {'transMatrix', 'scaleMatrix', 'rotMatrix', 'planeCull'}
    for name, signature in reference_entries(module).items():
        function = getattr(module, name)
        if not callable(function) or name in fixed:
            continue
        assert '(%s)' % signature == str(inspect.signature(function)), name


# ------------------------------------------------------------- the version

def installed_metadata():
    """(version, license) of the installed distribution."""
    try:
        from importlib import metadata  # Python 3.8 and later
    except ImportError:
        try:
            import importlib_metadata as metadata  # the suite's backport on 3.6 and 3.7
        except ImportError:
            metadata = None
    if metadata is not None:
        fields = metadata.metadata('kestrel-accel')
        return fields['Version'], fields.get('License-Expression') or fields.get('License')
    import pkg_resources  # Python 2.7
    distribution = pkg_resources.get_distribution('kestrel-accel')
    lines = distribution.get_metadata_lines('METADATA' if distribution.has_metadata('METADATA') else 'PKG-INFO')
    fields = dict(line.split(': ', 1) for line in lines if ': ' in line)
    return distribution.version, fields.get('License')


def test_one_version_everywhere():
    version = read(os.path.join(ROOT, 'VERSION')).strip()
    assert affinekit.__version__ == planesieve.__version__ == version
    assert installed_metadata() == (version, 'BSD-3-Clause')
    changes = read(os.path.join(ROOT, 'CHANGELOG.md'))
    newest = re.search(r'^## \[?(\d+\.\d+\.\d+)', changes, re.M).group(1)
    assert newest == version
