"""Sphinx configuration of the documentation site (make docs)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

with open(os.path.join(HERE, '..', 'VERSION')) as version_file:
    release = version_file.read().strip()
version = release

project = 'kestrel-accel'
author = 'the kestrel-accel developers'
copyright = '2026, the kestrel-accel developers (BSD-3-Clause)'

extensions = []
# The pages are reStructuredText; the examples in them are tested by the
# suite (tests/test_docs.py), not by Sphinx.
source_suffix = {'.rst': 'restructuredtext'}
root_doc = 'index'
exclude_patterns = ['_build']
# Every page names its module where it needs one.
add_module_names = True
highlight_language = 'python'
pygments_style = 'sphinx'

html_theme = 'pydata_sphinx_theme'
html_title = 'kestrel-accel %s' % release
html_theme_options = {
    'navigation_with_keys': False,
    'show_toc_level': 2,
}
html_static_path = []
html_show_sourcelink = False
