#!/bin/sh
# The load check: the test command's suites, several rounds of them, on a
# machine made busy, with every test that failed at least once listed at
# the end. Not part of `make test`; run it as root, like the test command:
#   tools/test-under-load.sh [ROUNDS]      (default 3; `make test-under-load`)
#   taskset -c 0,1 tools/test-under-load.sh 1     the same on two processors
# In each round the steps run all at once, as the test command's own
# background steps meet its foreground ones, while stress-ng keeps every
# processor busy and pressures memory and the caches beside them (its
# --vm and --cache stressors: plain busy loops leave the scheduler's
# decisions too regular to show what a loaded machine does to the tests).
# The steps, named by LOAD_STEPS (default all of them):
#   python3.14 python3.15 python3.14t   the Python suite on each, with the
#                                       leak checks on python3.14d
#   threads-3.14 threads-3.14t          the Python suite with every test in
#                                       four threads at once
#   g++-13 clang++                      the build with that compiler, its
#                                       native and Python tests
#   asan asan-3.14t                     the AddressSanitizer step on each
#   tsan                                the ThreadSanitizer step
#   random                              the randomized run (LOAD_RANDOM_SECONDS,
#                                       default 30, on each build)
#   arm64                               the Python suites under emulation,
#                                       against the arm64 wheels of the last
#                                       `make test` (tools/aarch64.sh suites)
# The free-threaded steps need the root's 3.14t (CPYTHON_SOURCE, as for
# `make test`). Each step's output is in build/load/ROUND/STEP.log; the
# report is build/load/report.txt. The status is 1 where anything failed.
set -eu
cd "$(dirname "$0")/.."
TOOL=test-under-load
. tools/shell-helpers.sh
ALL_STEPS="python3.14 python3.15 python3.14t threads-3.14 threads-3.14t g++-13 clang++ asan asan-3.14t tsan random arm64"
FREE_THREADED=/opt/python3.14t/bin/python3.14t
TSAN=/opt/python3.14t-tsan/bin/python3.14t

# Inside the unstable root: the builds that the Python steps share, made
# before the load starts.
prepare() {
    PYTHON=/usr/bin/python3.14 build_preset release
    DEBUG_PYTHON=/usr/bin/python3.14d build_preset debug
    PYTHON=/usr/bin/python3.15 build_preset release -python3.15
    if [ -x "$FREE_THREADED" ]; then
        FREE_THREADED_PYTHON=$FREE_THREADED build_preset free-threaded
    fi
}

# Inside the unstable root: one step of the root's, its output on standard
# output.
root_step() {
    # The fault library that the system-call tests preload is build/release's.
    suite() {
        python=$1 build=$2
        shift 2
        TEMPOLITH_BUILD=$build TEMPOLITH_NATIVE_BUILD=build/release "$python" -m pytest -p no:cacheprovider -q "$@" \
            tests/python
    }
    case $1 in
    python3.14)
        TEMPOLITH_DEBUG_BUILD=build/debug TEMPOLITH_DEBUG_PYTHON=/usr/bin/python3.14d \
            suite /usr/bin/python3.14 build/release ;;
    python3.15) suite /usr/bin/python3.15 build/release-python3.15 ;;
    python3.14t) suite "$FREE_THREADED" build/free-threaded ;;
    threads-3.14) suite /usr/bin/python3.14 build/release --parallel-threads=4 ;;
    threads-3.14t) suite "$FREE_THREADED" build/free-threaded --parallel-threads=4 ;;
    g++-13 | clang++) PYTHON=/usr/bin/python3.14 compiler_check "$1" ;;
    # Each on one interpreter.
    asan) PYTHON=/usr/bin/python3.14 workflow asan ;;
    asan-3.14t) FREE_THREADED_PYTHON=$FREE_THREADED workflow asan-free-threaded ;;
    tsan) PYTHON=/usr/bin/python3.14 TSAN_PYTHON=$TSAN tools/tasks.sh tsan ;;
    random)
        # An ASan build of its own: the asan step builds build/asan at the
        # same time.
        PYTHON=/usr/bin/python3.14 DEBUG_PYTHON=/usr/bin/python3.14d FREE_THREADED_PYTHON=$FREE_THREADED \
            ASAN_SUFFIX=-random TEMPOLITH_RANDOM_SECONDS=${LOAD_RANDOM_SECONDS:-30} tools/tasks.sh random ;;
    *) echo "test-under-load: no step $1" >&2; return 2 ;;
    esac
}

case "${1:-}" in
in-root-prepare)
    prepare
    exit
    ;;
in-root-step)
    root_step "$2"
    exit
    ;;
esac

[ "$(id -u)" = 0 ] || { echo "test-under-load: run it as root, as the test command" >&2; exit 1; }
ROUNDS=${1:-3}
STEPS=${LOAD_STEPS:-$ALL_STEPS}
. tools/host-debian.sh
APT_LOCK_WAIT=${APT_LOCK_WAIT:-600}
if ! command -v stress-ng > /dev/null; then
    say "installing stress-ng on the host"
    host_apt -qq update && host_apt install -y -qq stress-ng || { say "could not install stress-ng"; exit 1; }
fi
# The processors this command may use (taskset), and so its steps and the
# stressors too.
processors=$(nproc)
say "$ROUNDS rounds of: $STEPS; on $processors processors"
mkdir -p build
tools/in-root.sh tools/test-under-load.sh in-root-prepare > build/load-prepare.log 2>&1 \
    || { cat build/load-prepare.log; say "the builds failed"; exit 1; }
rm -rf build/load
mkdir -p build/load
stress-ng --cpu "$processors" --vm 4 --vm-bytes 5% --cache 4 --timeout 0 --quiet > build/load/stress-ng.log 2>&1 &
stress=$!
trap 'kill "$stress" 2> /dev/null || true' EXIT INT TERM
round=1
while [ "$round" -le "$ROUNDS" ]; do
    dir=build/load/$round
    mkdir -p "$dir"
    say "round $round of $ROUNDS began at $(date -u +%H:%M:%S)"
    pids=
    for step in $STEPS; do
        if [ "$step" = arm64 ]; then
            tools/aarch64.sh suites > "$dir/$step.log" 2>&1 &
        else
            tools/in-root.sh tools/test-under-load.sh in-root-step "$step" > "$dir/$step.log" 2>&1 &
        fi
        pids="$pids $!:$step"
    done
    for run in $pids; do
        status=0
        wait "${run%%:*}" || status=$?
        echo "$status" > "$dir/${run#*:}.status"
    done
    round=$((round + 1))
done
kill "$stress" 2> /dev/null || true
status=0
python3 tools/load_report.py build/load | tee build/load/report.txt || status=$?
exit "$status"
