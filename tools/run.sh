#!/bin/sh
# Runs a task of tools/tasks.sh with the interpreter named by PYTHON, or,
# without it, inside the Debian unstable root that tools/sid-root.sh makes,
# with its CPython 3.14 (and debug build) and CPython 3.15, and the
# free-threaded 3.14 and its ThreadSanitizer build where the root has them
# (made from the tarball that CPYTHON_SOURCE names); the wheels are built
# against Debian 11's C library, and the Python tests run on them in a
# Debian 11 root too where there is one (tools/enter-root.sh). Beside `test`
# and `wheel` runs the arm64 step (tools/aarch64.sh), in the background; its
# output is kept in build/aarch64.log and shown when it ends, and its
# failure fails the task.
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
TOOL=run.sh
. "$HERE/tools/shell-helpers.sh"
. "$HERE/tools/enter-root.sh"
case "${1:-}" in
test|wheel) arm64=yes ;;
*) arm64= ;;
esac
# The demonstration and one's own program need only an interpreter and the
# compiler (tools/sid-root.sh).
case "${1:-}" in
demo|run) export TEMPOLITH_SETUP=demo ;;
esac
if [ -n "${PYTHON:-}" ]; then
    [ -z "$arm64" ] || left_out "the arm64 run is" "it runs in the Debian roots, without PYTHON" "the arm64 run"
    exec "$HERE/tools/tasks.sh" "$@"
fi
if [ -n "${CPYTHON_SOURCE:-}" ]; then
    CPYTHON_SOURCE=$(cd "$(dirname "$CPYTHON_SOURCE")" && pwd)/$(basename "$CPYTHON_SOURCE")
    export CPYTHON_SOURCE
fi
tasks() {
    (in_root tools/tasks.sh "$@")
}
[ -n "$arm64" ] || { tasks "$@"; exit; }

mkdir -p "$HERE/build"
# The unstable root is made first, so that the two do not both make it.
# The other roots are started beside it, so that their downloads and builds
# fill the time of its own: the Debian 11 root and its interpreters need
# nothing of it (its test packages are copied later), the arm64 root only
# its mmdebstrap, not the interpreters that are built in it last. Each step
# that needs a root takes its lock and finds it made, or makes it itself
# where this start failed. The arm64 root uses only Debian's packages of
# the unstable root, which the interpreters' builds, under its exclusive
# lock, leave alone.
head_starts=
if [ -n "${CPYTHON_SOURCE:-}" ]; then
    "$HERE/tools/bullseye-root.sh" '' "$CPYTHON_SOURCE" > /dev/null &
    head_starts=$!
fi
sid=$(CPYTHON_SOURCE= "$HERE/tools/sid-root.sh")
# Only where the arm64 step will run.
if [ -z "$(arm64_missing "$sid")" ]; then
    "$HERE/tools/arm64-root.sh" "$sid" > /dev/null &
    head_starts="$head_starts $!"
fi
"$HERE/tools/sid-root.sh" > /dev/null
log=$HERE/build/aarch64.log
# An earlier run's arm64 wheels are not this one's.
rm -rf "$HERE/build/arm64/dist"
"$HERE/tools/aarch64.sh" "$1" > "$log" 2>&1 &
background=$!
status=0
tasks "$@" || status=$?
echo
echo "run.sh: waiting for the arm64 run (build/aarch64.log)"
arm64_status=0
wait "$background" || arm64_status=$?
for start in $head_starts; do
    wait "$start" || true
done
cat "$log"
if [ "$arm64_status" != 0 ]; then
    echo "run.sh: the arm64 run failed (build/aarch64.log)" >&2
    exit 1
fi
if [ "$1" = wheel ] && [ "$status" = 0 ]; then
    # tasks.sh wheel empties dist/ first; the arm64 wheels join it after,
    # unless the arm64 run was left out (which it said, and which in CI
    # failed it).
    for wheel in "$HERE"/build/arm64/dist/*.whl; do
        [ ! -f "$wheel" ] || cp "$wheel" "$HERE/dist/"
    done
    ls -l "$HERE/dist"
fi
exit "$status"
