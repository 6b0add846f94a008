#!/bin/sh
# Builds the release module with the native benchmarks in build/bench, runs
# the Google Benchmark suite, then the Python suite, which also runs the
# native sleep floor and writes build/bench-report/{report.json,report.md,lateness.png}.
set -eu
cd "$(dirname "$0")/.."
: "${PYTHON:?set PYTHON to a CPython 3.14 interpreter}"
BUILD=build/bench
OUT=build/bench-report
mkdir -p "$OUT"

printf '\n== building %s\n' "$BUILD"
tools/build.sh "$BUILD" "$PYTHON" -DCMAKE_BUILD_TYPE=Release -DTEMPOLITH_BENCHMARKS=ON

printf '\n== native benchmarks (Google Benchmark)\n'
"$BUILD/tempolith_native_benchmarks" --benchmark_min_time=0.2s \
    --benchmark_out="$OUT/native_benchmarks.json" --benchmark_out_format=json

printf '\n== Python benchmarks (progress on standard error)\n'
"$PYTHON" bench/main.py "$BUILD" "$OUT/native_benchmarks.json" "$OUT"
