#!/bin/sh
# Builds the release module with the native benchmarks in build/bench, runs
# the Google Benchmark suite, then the Python suite, which also runs the
# native sleep floor; with FREE_THREADED_PYTHON set (and not PYTHON itself)
# builds build/bench-ft with it and runs the Python suite once more there.
# PYTHON writes the report, build/bench-report/{report.json,report.md} and
# a lateness plot per interpreter (lateness-3.14.png, lateness-3.14t.png)
# with a scaling plot for the free-threaded one, since matplotlib loads on
# the interpreter with the lock only.
set -eu
cd "$(dirname "$0")/.."
TOOL=bench/run.sh
. tools/shell-helpers.sh
: "${PYTHON:?set PYTHON to a CPython 3.14 interpreter}"
OUT=build/bench-report
rm -rf "$OUT"
mkdir -p "$OUT"

# build_and_measure BUILD_DIR INTERPRETER: the module and the probes built
# with the interpreter (the bench preset, in build/bench followed by the
# suffix that BUILD_DIR names), and its figures in $OUT/run-NAME.json.
build_and_measure() {
    printf '\n== building %s\n' "$1"
    PYTHON=$2 build_preset bench "${1#build/bench}"
    if [ ! -e "$OUT/native_benchmarks.json" ]; then
        printf '\n== native benchmarks (Google Benchmark)\n'
        "$1/tempolith_native_benchmarks" --benchmark_min_time=0.2s \
            --benchmark_out="$OUT/native_benchmarks.json" --benchmark_out_format=json
    fi
    printf '\n== Python benchmarks on %s (progress on standard error)\n' "$2"
    "$2" bench/main.py "$1" "$OUT/run-$(basename "$1").json"
    RUNS="${RUNS:+$RUNS }$OUT/run-$(basename "$1").json"
}

RUNS=
build_and_measure build/bench "$PYTHON"
if [ -n "${FREE_THREADED_PYTHON:-}" ] && [ "$FREE_THREADED_PYTHON" != "$PYTHON" ]; then
    build_and_measure build/bench-ft "$FREE_THREADED_PYTHON"
fi

printf '\n== report\n'
# shellcheck disable=SC2086 # RUNS is a list of paths without spaces
"$PYTHON" bench/report.py "$OUT" "$OUT/native_benchmarks.json" $RUNS
