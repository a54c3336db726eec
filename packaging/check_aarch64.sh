#!/usr/bin/env bash
# Linux on aarch64, checked on this x86-64 machine under emulation
# (make check-aarch64): both modules cross-compiled warning-free with the
# project's flags, no multiply-add fused in them, an aarch64 wheel for
# Python 3.11 that auditwheel tags manylinux2014, the suite run against that
# wheel, and a build made to fuse caught by the tests.
#
# Everything comes from Debian's packages and PyPI, and everything but the
# cross compiler and the emulator (installed with apt-get when missing, as
# clang++ is for the compiler check) stays in .aarch64/:
#   apt/       an apt state of its own, for Debian's arm64 packages
#   sysroot/   those packages unpacked: Python 3.11, its headers, libstdc++
#   site/      numpy's aarch64 wheel and the test requirements, from PyPI
#   bin/python runs that Python under qemu-user; it is sys.executable too,
#              so that the tests that start a Python process start one that
#              runs (nothing is registered with the kernel)
#   dist/      the wheel; installed/ and fused/ the builds under test
#
# Usage: packaging/check_aarch64.sh HOST_PYTHON3 AUDITWHEEL [PYTEST_ARGS...]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
HOST_PYTHON=$1
AUDITWHEEL=$2
shift 2
HERE=$ROOT/.aarch64
SYSROOT=$HERE/sysroot
PYTHON=$HERE/bin/python
PYTHON_VERSION=3.11
NUMPY=2.4.6
# Debian's arm64 packages: the interpreter, its headers, and the C++ runtime
# that numpy's wheel and the modules load.
PACKAGES="python$PYTHON_VERSION libpython$PYTHON_VERSION-dev libstdc++6"
# numpy 2.3 and later publish aarch64 wheels for glibc 2.28 and later only.
TARGET=(--platform manylinux_2_28_aarch64 --platform manylinux2014_aarch64 --python-version "$PYTHON_VERSION"
        --implementation cp --only-binary :all:)
SECONDS=0

say() { echo "::: aarch64: $* ($SECONDS s)"; }

host_tools() {
    if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64-static >/dev/null; then
        say "installing Debian's cross compiler and qemu-user-static"
        apt-get update -qq && apt-get install -y -qq g++-aarch64-linux-gnu qemu-user-static >/dev/null
    fi
}

# An apt of its own (state, lists, cache under apt/), that knows arm64 only.
arm64_apt() {
    apt-get -o APT::Architecture=arm64 -o APT::Architectures=arm64 -o Debug::NoLocking=1 \
        -o Dir::State="$HERE/apt/state" -o Dir::State::Lists="$HERE/apt/lists" \
        -o Dir::State::status="$HERE/apt/state/status" -o Dir::Cache="$HERE/apt/cache" \
        -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$HERE/apt/sources" \
        -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts="$HERE/apt/preferences" "$@"
}

sysroot() {
    [ -f "$SYSROOT/.ready" ] && return
    say "Debian's arm64 $PACKAGES, unpacked into .aarch64/sysroot"
    rm -rf "$HERE/apt" "$SYSROOT"
    mkdir -p "$HERE/apt/state" "$HERE/apt/lists/partial" "$HERE/apt/cache/archives/partial" \
        "$HERE/apt/sources" "$HERE/apt/preferences" "$SYSROOT"
    touch "$HERE/apt/state/status"
    cp /etc/apt/sources.list.d/*.sources "$HERE/apt/sources/" 2>/dev/null || true
    [ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$HERE/apt/sources/debian.list"
    arm64_apt -qq update
    arm64_apt -qq --download-only --no-install-recommends -y install $PACKAGES >/dev/null
    for package in "$HERE"/apt/cache/archives/*.deb; do
        dpkg -x "$package" "$SYSROOT"
    done
    touch "$SYSROOT/.ready"
}

launcher() {
    mkdir -p "$HERE/bin"
    cat > "$PYTHON" <<EOF
#!/bin/sh
# Python $PYTHON_VERSION for aarch64 under qemu-user; -0 makes this script its sys.executable.
exec qemu-aarch64-static -L "$SYSROOT" -0 "\$0" "$SYSROOT/usr/bin/python$PYTHON_VERSION" "\$@"
EOF
    chmod +x "$PYTHON"
}

site() {
    local requirements=$ROOT/requirements/aarch64.txt
    if [ -f "$HERE/site/.ready" ] && [ "$HERE/site/.ready" -nt "$requirements" ]; then
        return
    fi
    say "numpy $NUMPY's aarch64 wheel and the test requirements, from PyPI"
    rm -rf "$HERE/site"
    "$HOST_PYTHON" -m pip install --quiet --disable-pip-version-check --target "$HERE/site" "${TARGET[@]}" \
        -r "$requirements" -r "$ROOT/requirements/suite-py3.txt"
    touch "$HERE/site/.ready"
}

# The interpreter's headers from the sysroot; its own configuration names
# aarch64-linux-gnu-gcc, the cross compiler, and reads numpy's headers from
# site/. Debian's interpreter brings no optimisation flags of its own.
BUILD_FLAGS="-O3 -DNDEBUG -Werror -I$SYSROOT/usr/include/python$PYTHON_VERSION -idirafter $SYSROOT/usr/include"

# The build runs in a copy of the sources, so that its build folders and
# metadata never meet those of a build for this machine running meanwhile.
SOURCES="affinekit planesieve common stubs setup.py pyproject.toml MANIFEST.in VERSION README.md LICENSE"

in_build() {
    rm -rf "$HERE/src" && mkdir -p "$HERE/src"
    (cd "$ROOT" && cp -r $SOURCES "$HERE/src/")
    (cd "$HERE/src" && env PYTHONPATH="$HERE/site" CFLAGS="$BUILD_FLAGS" CXXFLAGS="$BUILD_FLAGS" "$@")
}

wheel() {
    say "the wheel, cross-compiled warning-free (-Werror)"
    rm -rf "$HERE/raw" "$HERE/dist"
    in_build "$PYTHON" -m pip wheel --quiet --disable-pip-version-check --no-build-isolation --no-deps \
        -w "$HERE/raw" .
    "$AUDITWHEEL" show "$HERE"/raw/*.whl
    PATH=$(dirname "$AUDITWHEEL"):$PATH "$AUDITWHEEL" repair --plat auto -w "$HERE/dist" "$HERE"/raw/*.whl
    local repaired
    repaired=$(ls "$HERE"/dist/*.whl)
    case "$repaired" in
        *manylinux2014_aarch64*) echo "$repaired";;
        *) echo "not a manylinux2014 wheel: $repaired" >&2; exit 1;;
    esac
    rm -rf "$HERE/installed"
    "$HOST_PYTHON" -m pip install --quiet --disable-pip-version-check --no-deps --target "$HERE/installed" \
        "${TARGET[@]}" "$repaired"
}

no_fused_instructions() {
    local fused
    fused=$(for library in "$HERE"/installed/*.so; do
                aarch64-linux-gnu-objdump -d "$library" | grep -E '\sf(n)?m(add|sub)\s' || true
            done | wc -l)
    echo "fused multiply-add instructions in the modules: $fused"
    [ "$fused" -eq 0 ]
}

suite() {
    say "the suite against the wheel, under emulation"
    (cd "$ROOT/tests" && PYTHONPATH="$HERE/installed:$HERE/site" KESTREL_MODULE_DIR="$HERE/installed" \
        KESTREL_EMULATED=1 HYPOTHESIS_PROFILE="${HYPOTHESIS_PROFILE:-quick}" "$PYTHON" -m pytest -p no:cacheprovider "$@")
}

fused_build_is_caught() {
    say "a build made to fuse (-ffp-contract=fast, GCC's default here), against the pinned inputs"
    rm -rf "$HERE/fused"
    in_build KESTREL_FP_CONTRACT=fast "$PYTHON" setup.py --quiet build_ext --force \
        --build-lib "$HERE/fused" --build-temp "$HERE/fused/tmp"
    (cd "$ROOT/tests" && PYTHONPATH="$HERE/fused:$HERE/site" KESTREL_MODULE_DIR="$HERE/fused" KESTREL_CONTRACTED=1 \
        "$PYTHON" -m pytest -q -p no:cacheprovider test_contraction.py)
}

host_tools
sysroot
launcher
site
wheel
no_fused_instructions
suite "$@"
fused_build_is_caught
say "passed"
