#!/bin/sh
# The project's tasks, run with PYTHON set to a CPython 3.14 interpreter
# (and DEBUG_PYTHON to its debug build, where there is one). EXTRA_PYTHONS
# names more interpreters (3.14 or newer) that `test` runs the Python tests
# on and `wheel` makes wheels for. FREE_THREADED_PYTHON names a free-threaded
# 3.14 (PYTHON itself when it is one), which `test` runs everything on too,
# and TSAN_PYTHON its ThreadSanitizer build, for the threaded tests.
# BULLSEYE_ROOT names a Debian 11 root (tools/bullseye-root.sh), on which
# `test` runs the Python tests against the cp314 and cp314t wheels too.
# The builds are the presets of CMakePresets.json, each in build/PRESET.
set -eu
cd "$(dirname "$0")/.."
TOOL=tasks.sh
. tools/shell-helpers.sh
: "${PYTHON:?set PYTHON to a CPython 3.14 interpreter}"
DEBUG_PYTHON=${DEBUG_PYTHON:-}
TSAN_PYTHON=${TSAN_PYTHON:-}
FREE_THREADED_PYTHON=${FREE_THREADED_PYTHON:-}
if [ -z "$FREE_THREADED_PYTHON" ] && free_threaded "$PYTHON"; then
    FREE_THREADED_PYTHON=$PYTHON
fi
# The presets and tools/hardening.sh take their interpreters from these, and
# the steps' times from STARTED.
export PYTHON DEBUG_PYTHON TSAN_PYTHON FREE_THREADED_PYTHON STARTED
# The free-threaded interpreter where it is another than PYTHON, for the
# runs that PYTHON's do not already cover.
SECOND_FREE_THREADED=
[ "$FREE_THREADED_PYTHON" = "$PYTHON" ] || SECOND_FREE_THREADED=$FREE_THREADED_PYTHON
PYTHONS=$PYTHON
for python in ${EXTRA_PYTHONS:-} $FREE_THREADED_PYTHON; do
    case " $PYTHONS " in
    *" $python "*) ;;
    *) PYTHONS="$PYTHONS $python" ;;
    esac
done

# The module exists for the free-threaded build.
require_free_threaded() {
    [ -n "$FREE_THREADED_PYTHON" ] || left_out "the free-threaded run is" \
        "set CPYTHON_SOURCE to a CPython 3.14 source tarball, or FREE_THREADED_PYTHON (with PYTHON) to a python3.14t" \
        "the free-threaded run"
}

BULLSEYE_ROOT=${BULLSEYE_ROOT:-}
# The wheels promise Debian 11's glibc.
require_bullseye() {
    [ -n "$BULLSEYE_ROOT" ] || left_out "the Python tests on Debian 11 are" \
        "set CPYTHON_SOURCE to a CPython 3.14 source tarball, or BULLSEYE_ROOT to a root that tools/bullseye-root.sh made" \
        "the run on Debian 11"
}

# The run on Debian 11 for a wheel, started in the background beside the
# steps that follow; bullseye_results waits for all of them.
BULLSEYE_RUNS=
bullseye_start() {
    [ -n "$BULLSEYE_ROOT" ] || return 0
    case $(basename "$1") in
    *-cp314-cp314-* | *-cp314-cp314t-*) ;;
    *) return 0 ;;
    esac
    log=build/bullseye-$(basename "$1" .whl).log
    tools/bullseye-tests.sh "$BULLSEYE_ROOT" "$1" "$2" > "$log" 2>&1 &
    BULLSEYE_RUNS="$BULLSEYE_RUNS $!:$log"
}

bullseye_results() {
    failed=0
    for run in $BULLSEYE_RUNS; do
        log=${run#*:}
        step "Python tests on Debian 11 (glibc 2.31) against $(basename "$log" .log | sed 's/^bullseye-//').whl"
        if wait "${run%%:*}"; then
            tail -n 1 "$log"
        else
            cat "$log"
            failed=1
        fi
    done
    [ "$failed" = 0 ] || { echo "tasks.sh: the Python tests failed on Debian 11" >&2; exit 1; }
}

# The documentation site into build/docs/html, with warnings as errors, and
# the check of its pages in headless Chromium (tools/page_check.py), which
# saves their screenshots in build/docs/screenshots.
docs_site() {
    if ! "$PYTHON" -c "import sphinx, myst_parser, furo, selenium" 2> /dev/null ||
        ! command -v chromium > /dev/null || ! command -v chromedriver > /dev/null; then
        left_out "the documentation site is" \
            "install Sphinx, MyST, furo and Selenium for $PYTHON, and Chromium with chromedriver" \
            "the documentation site"
        return 0
    fi
    rm -rf build/docs
    "$PYTHON" -m sphinx -W --keep-going -q -b html -d build/docs/doctrees docs build/docs/html
    "$PYTHON" tools/page_check.py build/docs/html build/docs/screenshots
}

# A program of the clone, with its arguments, on PYTHON and on the
# free-threaded build where there is a second one; RUN_ON=3.14 or 3.14t
# (the interpreter's name without "python") picks one of them.
run_program() {
    [ -f "${1:-}" ] || { say "no program '${1:-}' in the clone: name one by its path from the clone's top"; exit 2; }
    ran=
    for python in $PYTHON $SECOND_FREE_THREADED; do
        name=$(basename "$python")
        [ -z "${RUN_ON:-}" ] || [ "$name" = "python$RUN_ON" ] || continue
        preset=release
        [ "$python" = "$PYTHON" ] || preset=free-threaded
        step "building the module for $name"
        build_preset "$preset"
        step "$1 on $name"
        PYTHONPATH=build/$preset "$python" "$@"
        ran=yes
    done
    [ -n "$ran" ] || { say "RUN_ON=$RUN_ON names none of: $PYTHON $SECOND_FREE_THREADED"; exit 2; }
}

case "${1:-}" in
demo)
    run_program demo/demo.py
    ;;
run)
    shift
    run_program "$@"
    ;;
test)
    require_free_threaded
    require_bullseye
    step "building the module, the native tests and the free-threaded compile check"
    build_preset release
    if [ -n "$DEBUG_PYTHON" ]; then
        step "building the module for the debug interpreter"
        build_preset debug
    fi
    step "native tests"
    ctest --preset release
    step "tests of the tools"
    "$PYTHON" -m pytest -p no:cacheprovider -q tests/tools
    step "the documentation site and its pages in headless Chromium"
    docs_site
    # The oldest g++ that the README promises, and clang++.
    for compiler in g++-13 clang++; do
        step "the module and the native tests built with $compiler; native tests and Python tests on that build"
        tools/compiler-check.sh "$compiler"
    done
    # It shows its own steps, the free-threaded build's too.
    tools/hardening.sh asan
    step "ThreadSanitizer"
    tools/hardening.sh tsan
    step "the randomized run on the release, ASan, debug and free-threaded builds at once"
    tools/hardening.sh random
    step "the sdist"
    rm -rf build/dist
    sdist=$(tools/package.sh sdist build/dist "$PYTHON")
    echo "$sdist"
    # The Python tests run on each interpreter against the wheel built for
    # it from the sdist and installed into a fresh virtual environment; the
    # source tree is not on the path (-P), so the module can only come from
    # the wheel. The leak checks need the debug interpreter, which only
    # PYTHON has.
    for python in $PYTHONS; do
        name=$(basename "$python")
        step "a wheel for $name from the sdist, installed into build/venv-$name"
        wheel=$(tools/package.sh wheel build/dist "$python" "$sdist")
        echo "$wheel"
        bullseye_start "$wheel" "$sdist"
        tools/package.sh venv "build/venv-$name" "$python" "$wheel"
        step "Python tests on $name, against the installed wheel"
        debug_python=
        [ "$python" = "$PYTHON" ] && debug_python=$DEBUG_PYTHON
        TEMPOLITH_BUILD=installed TEMPOLITH_SDIST=$sdist TEMPOLITH_WHEEL=$wheel \
            TEMPOLITH_DEBUG_BUILD=${debug_python:+build/debug} TEMPOLITH_DEBUG_PYTHON=$debug_python \
            "build/venv-$name/bin/python" -P -m pytest -p no:cacheprovider -q tests/python
    done
    # pytest-run-parallel: every test body runs in four threads at once, on
    # PYTHON and on the free-threaded build, against their installed wheels.
    for python in $PYTHON $SECOND_FREE_THREADED; do
        name=$(basename "$python")
        step "Python tests on $name with every test in 4 threads at once"
        TEMPOLITH_BUILD=installed "build/venv-$name/bin/python" -P -m pytest -p no:cacheprovider -q \
            --parallel-threads=4 tests/python
    done
    bullseye_results
    ;;
wheel)
    require_free_threaded
    rm -rf dist
    step "the sdist"
    sdist=$(tools/package.sh sdist dist "$PYTHON")
    for python in $PYTHONS; do
        step "a wheel for $(basename "$python") from the sdist"
        wheel=$(tools/package.sh wheel dist "$python" "$sdist")
        # Which manylinux policy the repaired wheel meets.
        tools/package.sh show "$wheel"
    done
    step "made"
    ls -l dist
    ;;
docs)
    step "the documentation site and its pages in headless Chromium"
    docs_site
    ;;
bench)
    exec bench/run.sh
    ;;
hardening)
    shift
    exec tools/hardening.sh "$@"
    ;;
*)
    echo "usage: tasks.sh demo|test|wheel|docs|bench|hardening CHECK" >&2
    exit 2
    ;;
esac
