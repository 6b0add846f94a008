#!/bin/sh
# Runs a task of tools/tasks.sh with the interpreter named by PYTHON, or,
# without it, inside the Debian unstable root that tools/sid-root.sh makes,
# with its CPython 3.14 (and debug build) and CPython 3.15, and the
# free-threaded 3.14 and its ThreadSanitizer build where the root has them
# (made from the tarball that CPYTHON_SOURCE names); the wheels are built
# against Debian 11's C library, and the Python tests run on them in a
# Debian 11 root too where there is one (tools/in-root.sh).
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${PYTHON:-}" ]; then
    exec "$HERE/tools/tasks.sh" "$@"
fi
if [ -n "${CPYTHON_SOURCE:-}" ]; then
    CPYTHON_SOURCE=$(cd "$(dirname "$CPYTHON_SOURCE")" && pwd)/$(basename "$CPYTHON_SOURCE")
    export CPYTHON_SOURCE
fi
exec "$HERE/tools/in-root.sh" sh -c '
    free_threaded=/opt/python3.14t/bin/python3.14t tsan=/opt/python3.14t-tsan/bin/python3.14t
    [ -x "$free_threaded" ] || free_threaded=
    [ -x "$tsan" ] || tsan=
    bullseye=/mnt/bullseye-root
    [ -x "$bullseye/opt/python3.14/bin/python3.14" ] || bullseye=
    exec env PYTHON=/usr/bin/python3.14 DEBUG_PYTHON=/usr/bin/python3.14d EXTRA_PYTHONS=/usr/bin/python3.15 \
        FREE_THREADED_PYTHON="$free_threaded" TSAN_PYTHON="$tsan" GLIBC_SYSROOT=/opt/glibc-sysroot \
        BULLSEYE_ROOT="$bullseye" tools/tasks.sh "$@"' sh "$@"
