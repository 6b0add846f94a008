#!/bin/sh
# Builds the free-threaded CPython (configure --disable-gil) inside the Debian
# unstable root from a source tarball, twice: a plain build and one with
# ThreadSanitizer, each once, and keeps them for later runs:
#   tools/free-threaded-python.sh ROOT TARBALL
#     ROOT/opt/python3.14t       the free-threaded interpreter
#     ROOT/opt/python3.14t-tsan  the same built --with-thread-sanitizer (clang),
#                                with CPython's suppression files in share/tsan
# (tools/cpython-build.sh). The build dependencies are in the root's package
# list (tools/sid-root.sh). Debian's pure-Python packages (pytest,
# hypothesis, build, scikit-build-core, pip) are made visible to both
# interpreters by a .pth file; Debian's compiled ones do not load there.
set -eu
ROOT=$1 TARBALL=$2

say() { printf 'free-threaded-python: %s\n' "$*" >&2; }
. "$(dirname "$0")/cpython-build.sh"

[ -f "$TARBALL" ] || { say "no source tarball at $TARBALL"; exit 1; }

build_cpython /opt/python3.14t /usr/lib/python3/dist-packages gcc --disable-gil
build_cpython /opt/python3.14t-tsan /usr/lib/python3/dist-packages clang --disable-gil --with-thread-sanitizer
