#!/usr/bin/env bash
# CPython 3.14 and 3.15, which pyenv here does not offer, from Debian's
# unstable suite (sid): the build matrix's entries and the wheels for them
# (make matrix, make wheels, CI's sid step).
#
# Everything comes from Debian's packages and PyPI and stays in .nox/sid/
# (pip 20, which copies a source tree before it builds, leaves .nox out):
#   root/      sid unpacked by debootstrap: both interpreters with their
#              headers and venv, and sid's g++; commands run in it under
#              chroot, in a mount namespace of their own, where this
#              machine's /dev and a /proc are mounted (they vanish with the
#              command; no device file is kept in the tree, where a copy of
#              it would read one)
#   wheels/    per interpreter, the wheels of PyPI that it installs offline:
#              pip inside sid refuses the registry's certificate (the
#              stricter X.509 checks of Python 3.13 on), so this machine's
#              own pip downloads them for the target
#   bin/       per interpreter, a launcher that runs sid's interpreter on this
#              machine through sid's own dynamic loader and libraries, so
#              that a wheel is compiled by this machine's toolchain, the one
#              every other wheel is built with
#
# Usage: packaging/sid_python.sh HOST_PYTHON COMMAND VERSION ARGS...
# As a user of sid installs the modules (make matrix):
#   install VERSION NUMPY      a venv with that numpy, then `pip install .`
#                              (build isolation, sid's g++, warnings as errors)
#   import VERSION NUMPY       both modules import beside that numpy
#   suite VERSION NUMPY [PYTEST_ARGS...]   the suite, from a copy of tests/
# The wheels (make wheels):
#   wheel VERSION FOLDER       the wheel, built as the other wheels are (this
#                              machine's g++, build isolation, the pinned
#                              build requirements), into FOLDER
#   wheel-install VERSION NUMPY WHEEL
#                              that wheel, once tagged, installed in sid with
#                              no compiler beside that numpy, and imported;
#                              then suite VERSION NUMPY tests it
# HYPOTHESIS_PROFILE reaches the suite.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
HOST_PYTHON=$1
COMMAND=$2
VERSION=$3
shift 3
HERE=$ROOT/.nox/sid
SID=$HERE/root
TAG=cp${VERSION/./}
WHEELS=$HERE/wheels/$TAG
INTERPRETERS="python3.14 python3.14-dev python3.14-venv python3.15 python3.15-dev python3.15-venv g++"
# What the suite installs: its own requirements, and the packages of the
# everyday environment's tests that have wheels for the interpreter (dask,
# PyGLM), so that no test steps aside for lack of them.
TEST_REQUIREMENTS=(requirements/pip.txt requirements/suite-py3.txt requirements/py3-dask.txt requirements/py3-glm.txt)
SECONDS=0

say() { echo "::: sid $VERSION: $* ($SECONDS s)"; }

case "$VERSION" in
    3.14|3.15) ;;
    *) echo "sid_python.sh: no such interpreter here: $VERSION (3.14 or 3.15)" >&2; exit 2;;
esac

# The first registry this machine's apt sources name.
debian_mirror() {
    sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb \(\[[^]]*\] \)\?\([^ ]*\) .*/\2/p' \
        /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | grep -v security | head -n 1
}

sid_root() {
    [ -f "$SID/.ready" ] && return
    command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }
    say "debootstrap of sid with $INTERPRETERS into .nox/sid/root"
    rm -rf "$SID"
    mkdir -p "$HERE"
    debootstrap --variant=minbase --include="${INTERPRETERS// /,}" sid "$SID" "$(debian_mirror)" \
        > "$HERE/debootstrap.log" 2>&1 || { tail -n 20 "$HERE/debootstrap.log" >&2; exit 1; }
    rm -rf "${SID:?}"/dev/*
    touch "$SID/.ready"
}

# The requirements of a run, as wheels for the target interpreter.
download() {
    mkdir -p "$WHEELS"
    "$HOST_PYTHON" -m pip download --quiet --disable-pip-version-check --only-binary :all: \
        --python-version "$VERSION" --implementation cp --platform manylinux_2_28_x86_64 \
        --platform manylinux2014_x86_64 --platform manylinux_2_17_x86_64 --platform any -d "$WHEELS" "$@"
}

wheelhouse() {
    say "wheels from PyPI for $TAG: pip, the build requirements, the test requirements${1:+, numpy $*}"
    download $("$HOST_PYTHON" "$ROOT/packaging/target_requirements.py" "$VERSION" "$ROOT/pyproject.toml" \
        "${TEST_REQUIREMENTS[@]/#/$ROOT/}")
    local release
    for release in "$@"; do
        download "numpy==$release"
    done
}

# A copy of the sources in the root, so that a build's folders and metadata
# never meet those of a build for this machine.
SOURCES="affinekit planesieve common stubs tests examples docs requirements README.md CHANGELOG.md setup.py pyproject.toml MANIFEST.in VERSION LICENSE"
copy_sources() {
    rm -rf "$SID/src" && mkdir -p "$SID/src"
    (cd "$ROOT" && cp -r $SOURCES "$SID/src/")
}

# A command in the root, with a clean environment (this machine's pip
# settings name folders the root does not have).
in_sid() {
    unshare --mount --propagation private -- /bin/sh -c '
        mount --rbind /dev "$0/dev" && mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' \
        "$SID" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb "$@"
}

offline_pip() {
    echo "\$VENV/bin/python -m pip install --quiet --disable-pip-version-check --no-index --find-links /wheels/$TAG"
}

# A fresh venv in the root at $1, its pip first.
venv_script() {
    cat <<EOF
set -e
VENV=$1
rm -rf \$VENV
python$VERSION -m venv \$VENV
$(offline_pip) -r /src/requirements/pip.txt
EOF
}

with_wheels() {
    rm -rf "$SID/wheels" && mkdir -p "$SID/wheels"
    cp -r "$HERE/wheels/$TAG" "$SID/wheels/"
}

venv_of() { echo "/venv-$TAG-numpy$1"; }

install() {
    local numpy=$1
    sid_root
    wheelhouse "$numpy"
    copy_sources
    with_wheels
    say "pip install . beside numpy $numpy, with sid's g++ (-Werror)"
    in_sid /bin/sh -c "$(venv_script "$(venv_of "$numpy")")
$(offline_pip) numpy==$numpy
CFLAGS=-Werror CXXFLAGS=-Werror $(offline_pip) /src"
}

import_check() {
    local venv numpy=$1
    venv=$(venv_of "$numpy")
    in_sid /bin/sh -c "cd /tmp && $venv/bin/python -c 'import numpy, affinekit, planesieve
assert numpy.__version__ == \"$numpy\", numpy.__version__
print(\"imported beside numpy\", numpy.__version__)'"
}

suite() {
    local venv numpy=$1
    shift
    venv=$(venv_of "$numpy")
    say "the suite"
    in_sid /bin/sh -c "set -e
VENV=$venv
$(offline_pip) ${TEST_REQUIREMENTS[*]/#/-r /src/}
cd /src/tests && HYPOTHESIS_PROFILE=${HYPOTHESIS_PROFILE:-default} \$VENV/bin/python -m pytest -p no:cacheprovider $(quoted "$@")"
}

quoted() { [ $# -eq 0 ] || printf "'%s' " "$@"; }

# sid's interpreter run on this machine: its loader and libraries, its
# standard library (PYTHONHOME), and this script as sys.executable, so that
# the processes pip starts run it too. Its configuration names
# x86_64-linux-gnu-gcc, this machine's compiler; sid's pyconfig.h lies
# under the root's include folder.
launcher() {
    mkdir -p "$HERE/bin"
    cat > "$HERE/bin/python$VERSION" <<EOF
#!/bin/sh
# Python $VERSION from Debian sid, run on this machine; --argv0 makes this script its sys.executable.
PYTHONHOME="$SID/usr" exec "$SID/lib64/ld-linux-x86-64.so.2" \\
    --library-path "$SID/lib/x86_64-linux-gnu:$SID/usr/lib/x86_64-linux-gnu" \\
    --argv0 "\$0" "$SID/usr/bin/python$VERSION" "\$@"
EOF
    chmod +x "$HERE/bin/python$VERSION"
}

BUILD_FLAGS="-idirafter $SID/usr/include"

wheel() {
    local raw
    raw=$(mkdir -p "$1" && cd "$1" && pwd)
    sid_root
    wheelhouse
    launcher
    say "the wheel, built by this machine's g++ (-Werror) against sid's headers"
    local work=$HERE/build-$TAG
    rm -rf "$work" && mkdir -p "$work"
    (cd "$ROOT" && cp -r $SOURCES "$work/")
    # Debian packages pip apart from the interpreter: pip runs from its wheel.
    (cd "$work" && env -u PIP_FIND_LINKS -u PIP_CONSTRAINT PIP_CONFIG_FILE=/dev/null \
        CFLAGS="$BUILD_FLAGS -Werror" CXXFLAGS="$BUILD_FLAGS -Werror" \
        "$HERE/bin/python$VERSION" "$(ls "$WHEELS"/pip-*.whl)/pip" wheel --quiet --disable-pip-version-check --no-index \
        --find-links "$WHEELS" --no-deps -w "$raw" .)
}

wheel_install() {
    local numpy=$1 wheel=$2
    sid_root
    wheelhouse "$numpy"
    copy_sources
    with_wheels
    cp "$wheel" "$SID/wheels/"
    say "$(basename "$wheel") installed with no compiler beside numpy $numpy"
    in_sid /bin/sh -c "$(venv_script "$(venv_of "$numpy")")
$(offline_pip) --only-binary :all: numpy==$numpy
CC=false CXX=false $(offline_pip) --only-binary :all: /wheels/$(basename "$wheel")"
    import_check "$numpy"
}

case "$COMMAND" in
    install) install "$@";;
    import) import_check "$@";;
    suite) suite "$@";;
    wheel) wheel "$@";;
    wheel-install) wheel_install "$@";;
    *) echo "sid_python.sh: no such command: $COMMAND" >&2; exit 2;;
esac
say "$COMMAND passed"
