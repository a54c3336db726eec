"""The requirements of pyproject.toml's build-system table and of
requirements files (their -r includes followed) that hold for another
interpreter: their markers evaluated for that Python version, which pip
download does not do (it evaluates them for the interpreter it runs on).

    python target_requirements.py VERSION FILE...

prints one requirement a line, markers dropped. Runs on any Python 3 with
pip (its vendored packaging reads the requirements).
"""
import os
import re
import sys

from pip._vendor.packaging.requirements import Requirement


def listed(path):
    """The requirement strings of a file, in order."""
    with open(path) as source:
        text = source.read()
    if path.endswith('.toml'):
        table = text.split('requires = [', 1)[1].split(']', 1)[0]
        return re.findall(r'"([^"]+)"', table)
    found = []
    for line in text.splitlines():
        line = line.split('#', 1)[0].strip()
        if line.startswith('-r '):
            found += listed(os.path.join(os.path.dirname(path), line[3:].strip()))
        elif line:
            found.append(line)
    return found


def main(version, paths):
    target = {'python_version': version, 'python_full_version': version + '.0',
              'implementation_name': 'cpython', 'platform_python_implementation': 'CPython',
              'sys_platform': 'linux', 'platform_system': 'Linux', 'platform_machine': 'x86_64'}
    for path in paths:
        for text in listed(path):
            requirement = Requirement(text)
            if requirement.marker is None or requirement.marker.evaluate(target):
                print('%s%s' % (requirement.name, requirement.specifier))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2:])
