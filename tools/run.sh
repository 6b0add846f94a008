#!/bin/sh
# Runs a task of tools/tasks.sh with the interpreter named by PYTHON, or,
# without it, inside the Debian unstable root that tools/sid-root.sh makes,
# with its CPython 3.14 (and debug build) and CPython 3.15.
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${PYTHON:-}" ]; then
    exec "$HERE/tools/tasks.sh" "$@"
fi
exec "$HERE/tools/in-root.sh" env PYTHON=/usr/bin/python3.14 DEBUG_PYTHON=/usr/bin/python3.14d \
    EXTRA_PYTHONS=/usr/bin/python3.15 tools/tasks.sh "$@"
