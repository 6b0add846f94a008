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
#   tools/free-threaded-python.sh --check ROOT TARBALL
# only says, by its status, whether both are built from TARBALL (0) or not
# yet (3). With TEMPOLITH_SETUP=demo (tools/sid-root.sh) only the first is
# needed and built.
# The builds (niced, with a bounded job count) hold the root's lock
# exclusively (tools/root-lock.sh), so that no run uses an interpreter
# while it is removed and rebuilt; tools/sid-root.sh, which already holds
# it, says so in TEMPOLITH_ROOT_LOCKED.
set -eu
CHECK=
if [ "${1:-}" = --check ]; then
    CHECK=1
    shift
fi
ROOT=$1 TARBALL=$2

TOOL=free-threaded-python
. "$(dirname "$0")/shell-helpers.sh"
. "$(dirname "$0")/cpython-build.sh"

[ -f "$TARBALL" ] || { say "no source tarball at $TARBALL"; exit 1; }
digest=$(sha256sum "$TARBALL" | cut -d' ' -f1)

built() {
    [ "$(cat "$ROOT$1/.tempolith-source" 2>/dev/null)" = "$digest" ]
}

needs_tsan=yes
[ "${TEMPOLITH_SETUP:-}" != demo ] || needs_tsan=
if built /opt/python3.14t && { [ -z "$needs_tsan" ] || built /opt/python3.14t-tsan; }; then
    exit 0
fi
[ -z "$CHECK" ] || exit 3
if [ "${TEMPOLITH_ROOT_LOCKED:-}" != "$ROOT" ]; then
    . "$(dirname "$0")/root-lock.sh"
    lock_root "$ROOT" exclusive "free-threaded-python: waiting for the runs that use $ROOT to end"
fi

# No debug information (-g0 comes after configure's -g) where no step reads
# it, which spares a third of the compile time. The ThreadSanitizer build
# keeps it, for the inlined frames of its reports that the suppressions
# name, and is built -O1, as ThreadSanitizer is meant to be used: only the
# threaded tests run on it, and -O1 compiles faster (with gcc, in 45 % less
# time than -O3).
build_cpython /opt/python3.14t /usr/lib/python3/dist-packages gcc --disable-gil CFLAGS=-g0
[ -z "$needs_tsan" ] || build_cpython /opt/python3.14t-tsan /usr/lib/python3/dist-packages clang --disable-gil \
    --with-thread-sanitizer "OPT=-g -O1 -Wall"
