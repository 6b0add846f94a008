#!/bin/sh
# Builds the module, the native tests and the free-threaded compile check
# with another C++ compiler, its warnings as errors like every build, and
# runs the native tests and the Python tests on that build:
#   PYTHON=... tools/compiler-check.sh COMPILER
# COMPILER names a preset of CMakePresets.json (g++-13, clang++), whose
# build goes to build/with-COMPILER. GoogleTest is built from its
# sources (GTEST_SOURCE, Debian's by default) with the same compiler first,
# since a library built by a newer g++ needs that g++'s C++ runtime to link;
# unoptimized, which halves its compile time. Without the sources the
# installed GoogleTest is used. A compiler that is not installed is reported
# and skipped.
set -eu
cd "$(dirname "$0")/.."
TOOL=compiler-check.sh
. tools/shell-helpers.sh
: "${PYTHON:?set PYTHON to a CPython 3.14 interpreter}"
GTEST_SOURCE=${GTEST_SOURCE:-/usr/src/googletest}
[ $# = 1 ] || { echo "usage: compiler-check.sh COMPILER" >&2; exit 2; }
if ! compiler=$(command -v "$1"); then
    echo "compiler-check.sh: no $1, skipped"
    exit 0
fi
"$compiler" --version | head -n 1
dir=build/with-$1
if [ -f "$GTEST_SOURCE/CMakeLists.txt" ]; then
    gtest=$dir-googletest
    log=$gtest.log
    { cmake -S "$GTEST_SOURCE" -B "$gtest" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER="$compiler" \
          -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$PWD/$gtest/installed" &&
      cmake --build "$gtest" && cmake --install "$gtest"; } > "$log" 2>&1 || { cat "$log"; exit 1; }
fi
build_preset "$1"
ctest --preset "$1"
TEMPOLITH_BUILD=$dir "$PYTHON" -m pytest -p no:cacheprovider -q tests/python
