#!/bin/sh
# Makes and installs the distributions the way a user does, offline and
# without build isolation (the build tools are the interpreter's own):
#   tools/package.sh sdist DIST PYTHON        the sdist of this tree, into DIST
#   tools/package.sh wheel DIST PYTHON SDIST  a wheel for PYTHON, built from the
#                                             unpacked SDIST with the C++ runtime
#                                             linked in, and repaired to the
#                                             manylinux tag, into DIST
#   tools/package.sh venv VENV PYTHON WHEEL   a fresh virtual environment of
#                                             PYTHON that sees the system's
#                                             packages, with WHEEL installed
#   tools/package.sh show WHEEL               which manylinux policy WHEEL meets
# sdist and wheel print the path of the file they made. Build output goes to
# PACKAGE_WORK (default build/package) and is shown only on failure. The
# repair and show take auditwheel (and patchelf) from the PATH, or
# AUDITWHEEL.
set -eu
cd "$(dirname "$0")/.."
WORK=${PACKAGE_WORK:-build/package}
AUDITWHEEL=${AUDITWHEEL:-auditwheel}
# GLIBC_SYSROOT names a sysroot of glibc 2.31 (tools/glibc-sysroot.sh) that
# the wheel is built against, with the toolchain file
# tools/glibc-sysroot.cmake (the wheel preset of CMakePresets.json builds
# the same outside a wheel): it then needs glibc 2.17 (the version of its
# clock_gettime and secure_getenv). Without one, the static C++ runtime
# needs the glibc it was built against, 2.38 at the least: its exception
# allocation reads its tunables with strtoul, which glibc 2.38's headers
# name __isoc23_strtoul (see README.md, How the wheels are built). A wheel
# that needs more than the policy fails the repair; auditwheel tags one
# that needs less with a lower policy. The architecture is the wheel's own.
GLIBC_SYSROOT=${GLIBC_SYSROOT:-}
SYSROOT_TOOLCHAIN=$PWD/tools/glibc-sysroot.cmake
# ARM64_TARGET_ROOT names an arm64 root (tools/arm64-root.sh) as this
# system sees it: the wheel is then cross-compiled for the interpreter at
# PYTHON's path inside that root, with its headers, against the arm64
# sysroot that GLIBC_SYSROOT names (tools/aarch64-glibc-sysroot.cmake; CMake
# asks that interpreter its configuration under qemu-aarch64). PYTHON runs
# the build and gives the wheel its tags, but for the platform. auditwheel
# names policies for this machine's architecture only, so such a wheel is
# repaired to the policy that it meets, which must be MANYLINUX's.
ARM64_TARGET_ROOT=${ARM64_TARGET_ROOT:-}
if [ -n "$ARM64_TARGET_ROOT" ]; then
    SYSROOT_TOOLCHAIN=$PWD/tools/aarch64-glibc-sysroot.cmake
fi
if [ -n "$GLIBC_SYSROOT" ]; then
    MANYLINUX=manylinux_2_17
else
    MANYLINUX=manylinux_2_38
fi

fail() { printf 'package.sh: %s\n' "$*" >&2; exit 1; }

# Runs a command with its output in a log that is shown only on failure.
logged() {
    log=$1
    shift
    "$@" > "$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

# Absolute paths, since the wheel is built inside the unpacked sdist.
absolute() {
    case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
    esac
}

interpreter() {
    case $1 in
    */*) absolute "$1" ;;
    *) command -v "$1" || fail "no interpreter $1" ;;
    esac
}

# Moves the one file that a build wrote into its own empty folder to DIST.
deliver() {
    made=$1 dist=$2
    set -- "$made"/*
    [ $# = 1 ] && [ -f "$1" ] || fail "expected one file in $made, found: $*"
    mkdir -p "$dist"
    mv -f "$1" "$dist/"
    rmdir "$made"
    printf '%s/%s\n' "$dist" "$(basename "$1")"
}

need_auditwheel() {
    command -v "$AUDITWHEEL" > /dev/null || fail "no $AUDITWHEEL: wheels are repaired with auditwheel and patchelf"
}

if [ "${1:-}" = show ] && [ $# = 2 ]; then
    need_auditwheel
    exec "$AUDITWHEEL" show "$2"
fi
[ $# -ge 3 ] || fail "usage: package.sh sdist DIST PYTHON | wheel DIST PYTHON SDIST | venv VENV PYTHON WHEEL | show WHEEL"
python=$(interpreter "$3")
mkdir -p "$WORK"
case $1 in
sdist)
    rm -rf "$WORK/sdist"
    logged "$WORK/sdist.log" "$python" -m build --sdist --no-isolation --outdir "$WORK/sdist" .
    deliver "$WORK/sdist" "$2"
    ;;
wheel)
    [ $# = 4 ] || fail "usage: package.sh wheel DIST PYTHON SDIST"
    need_auditwheel
    sdist=$(absolute "$4")
    name=$(basename "$python")
    rm -rf "$WORK/$name"
    mkdir -p "$WORK/$name/source"
    tar -xzf "$sdist" -C "$WORK/$name/source" --strip-components=1
    dist=$2
    set --
    if [ -n "$ARM64_TARGET_ROOT" ]; then
        [ -n "$GLIBC_SYSROOT" ] || fail "an arm64 wheel is built against an arm64 GLIBC_SYSROOT"
        target=$ARM64_TARGET_ROOT$python
        [ -x "$target" ] || fail "the arm64 root has no $python"
        set -- -C cmake.define.TEMPOLITH_ARM64_ROOT="$ARM64_TARGET_ROOT" -C cmake.define.Python_EXECUTABLE="$target"
    fi
    (cd "$WORK/$name/source" && logged ../../"$name.log" env ${ARM64_TARGET_ROOT:+_PYTHON_HOST_PLATFORM=linux-aarch64} \
        "$python" -m build --wheel --no-isolation -C cmake.define.TEMPOLITH_STATIC_RUNTIME=ON \
        ${GLIBC_SYSROOT:+-C cmake.define.CMAKE_TOOLCHAIN_FILE="$SYSROOT_TOOLCHAIN"} \
        ${GLIBC_SYSROOT:+-C cmake.define.TEMPOLITH_GLIBC_SYSROOT="$GLIBC_SYSROOT"} "$@" --outdir ../wheel .)
    built=$(echo "$WORK/$name/wheel"/*.whl)
    # The policy for the wheel's own architecture, which need not be the
    # machine's: tagged linux_ARCH by the build.
    machine=${built##*-linux_}
    policy=${MANYLINUX}_${machine%.whl}
    plat=$policy
    [ -z "$ARM64_TARGET_ROOT" ] || plat=auto
    logged "$WORK/$name.repair.log" "$AUDITWHEEL" repair --plat "$plat" --wheel-dir "$WORK/$name/repaired" "$built"
    case $plat:$(echo "$WORK/$name/repaired"/*.whl) in
    "$policy":* | auto:*".$policy.whl") ;;
    *) cat "$WORK/$name.repair.log" >&2; fail "the arm64 wheel does not meet $policy" ;;
    esac
    deliver "$WORK/$name/repaired" "$dist"
    rm -rf "$WORK/$name"
    ;;
venv)
    [ $# = 4 ] || fail "usage: package.sh venv VENV PYTHON WHEEL"
    venv=$2
    rm -rf "$venv"
    # Seeing the system's packages, the environment has pip (and pytest,
    # numpy, hypothesis and mypy for the tests) without a download.
    "$python" -m venv --system-site-packages --without-pip "$venv"
    logged "$venv.log" "$venv/bin/python" -m pip install --no-index "$4"
    ;;
*)
    fail "unknown command $1"
    ;;
esac
