#!/bin/sh
# The project's tasks, run with PYTHON set to a CPython 3.14 interpreter
# (and DEBUG_PYTHON to its debug build, where there is one). EXTRA_PYTHONS
# names more interpreters (3.14 or newer) that `test` runs the Python tests
# on and `wheel` makes wheels for. FREE_THREADED_PYTHON names a free-threaded
# 3.14 (PYTHON itself when it is one), which `test` runs everything on too,
# and TSAN_PYTHON its ThreadSanitizer build, for the threaded tests.
# BULLSEYE_ROOT names a Debian 11 root (tools/bullseye-root.sh), on which
# `test` runs the Python tests against the cp314 and cp314t wheels too.
# The builds are the presets of CMakePresets.json, each in build/PRESET;
# a workflow preset (`cmake --workflow`) builds and tests a configuration,
# its Python tests too (tests/CMakeLists.txt). The hardening checks, each
# runnable alone, which `test` runs all of:
#   asan           the native tests and the module with AddressSanitizer and
#                  UndefinedBehaviorSanitizer, and the whole Python test
#                  suite run against the module; the same once more on
#                  FREE_THREADED_PYTHON where it is another than PYTHON
#   tsan           the native tests with ThreadSanitizer; with TSAN_PYTHON
#                  set to a free-threaded interpreter built
#                  --with-thread-sanitizer, also the threaded Python tests on
#                  the module built with it
#   leaks          reference and memory-block leaks on the debug interpreter
#   stress         many threads on shared and private clocks and sleeps
#   signals        a millisecond timer signal during sleep
#   hostile        hostile arguments for every callable, and the binding of
#                  every call
#   binding-model  argument binding against a model of the rules (hypothesis)
#   failure-paths  native failure reports and InternalFailure on standard
#                  error, failing allocations (each in turn with
#                  DEBUG_PYTHON), and failing clock and sleep system calls
#   random         the randomized run (tests/random/random_run.py), on the
#                  release and ASan builds, the debug build (DEBUG_PYTHON)
#                  and the free-threaded one (FREE_THREADED_PYTHON) at once;
#                  the options after it (--seed N, --seconds S, --only NAME)
#                  go to the run
# Any sanitizer report ends its run with a failure. ASAN_SUFFIX follows the
# name of the AddressSanitizer build's folder for PYTHON in `random`
# (-random: build/asan-random, for a run of its own).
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
# The presets take their interpreters from these.
export PYTHON DEBUG_PYTHON TSAN_PYTHON FREE_THREADED_PYTHON
ASAN_SUFFIX=${ASAN_SUFFIX:-}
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

# The given Python test files on the release build, as the test command
# configures it, with the native tests and the fault library that the
# failure-path tests preload.
release_tests() {
    build_preset release
    TEMPOLITH_BUILD=build/release "$PYTHON" -m pytest -p no:cacheprovider -q "$@"
}

address_sanitizer() {
    step "the native and Python tests on the module built with AddressSanitizer and UndefinedBehaviorSanitizer"
    workflow asan
    # A free-threaded PYTHON is that run already.
    if [ -n "$SECOND_FREE_THREADED" ]; then
        step "the same on $(basename "$SECOND_FREE_THREADED")"
        workflow asan-free-threaded
    fi
}

thread_sanitizer() {
    workflow tsan
    if [ -z "$TSAN_PYTHON" ]; then
        say "the threaded Python tests under ThreadSanitizer are left out: TSAN_PYTHON names no interpreter built --with-thread-sanitizer"
        return 0
    fi
    # The interpreter carries the sanitizer's runtime. Built by the
    # interpreter's own C++ compiler, the module takes that runtime from the
    # executable instead of bringing a second one (clang links none into
    # shared objects; gcc's would be the libtsan the interpreter uses).
    CXX=$("$TSAN_PYTHON" -c "import sysconfig; print(sysconfig.get_config_var('CXX').split()[0])") \
        workflow tsan-python
}

randomized_run() {
    build_preset release
    build_preset asan "$ASAN_SUFFIX"
    # The runtimes to preload into the interpreter, as the build's own
    # Python tests preload them (tests/CMakeLists.txt).
    set -- --release build/release "$PYTHON" --asan "build/asan$ASAN_SUFFIX" "$PYTHON" \
        --asan-preload "$(cat "build/asan$ASAN_SUFFIX/asan-preload.txt")" "$@"
    if [ -n "$DEBUG_PYTHON" ]; then
        build_preset debug
        set -- --debug build/debug "$DEBUG_PYTHON" "$@"
    else
        say "the debug run is left out: DEBUG_PYTHON names no debug interpreter"
    fi
    # A free-threaded PYTHON is the release run already.
    if [ -n "$SECOND_FREE_THREADED" ]; then
        build_preset free-threaded
        set -- --free-threaded build/free-threaded "$FREE_THREADED_PYTHON" "$@"
    elif [ -z "$FREE_THREADED_PYTHON" ]; then
        say "the free-threaded run is left out: FREE_THREADED_PYTHON names no interpreter"
    fi
    "$PYTHON" tests/random/random_run.py "$@"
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
    step "building the module, the native tests and the free-threaded compile check; the native tests"
    workflow release-native
    if [ -n "$DEBUG_PYTHON" ]; then
        step "building the module for the debug interpreter"
        build_preset debug
    fi
    step "tests of the tools"
    "$PYTHON" -m pytest -p no:cacheprovider -q tests/tools
    step "the documentation site and its pages in headless Chromium"
    docs_site
    # The oldest g++ that the README promises, and clang++.
    for compiler in g++-13 clang++; do
        step "the module and the native tests built with $compiler; native tests and Python tests on that build"
        compiler_check "$compiler"
    done
    address_sanitizer
    step "ThreadSanitizer"
    thread_sanitizer
    step "the randomized run on the release, ASan, debug and free-threaded builds at once"
    randomized_run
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
asan)
    address_sanitizer
    ;;
tsan)
    thread_sanitizer
    ;;
leaks)
    : "${DEBUG_PYTHON:?set DEBUG_PYTHON to the debug build of the interpreter}"
    workflow debug
    ;;
stress)
    release_tests tests/python/test_stress.py
    ;;
signals)
    release_tests tests/python/test_signals.py
    ;;
hostile)
    release_tests tests/python/test_hostile_input.py tests/python/test_binding.py
    ;;
binding-model)
    release_tests tests/python/test_binding_model.py
    ;;
failure-paths)
    # With the debug interpreter, also each allocation of a failing call
    # failing in turn.
    if [ -n "$DEBUG_PYTHON" ]; then
        build_preset debug
        export TEMPOLITH_DEBUG_BUILD=build/debug TEMPOLITH_DEBUG_PYTHON=$DEBUG_PYTHON
    fi
    release_tests tests/python/test_failure_paths.py tests/python/test_internal_failure.py \
        tests/python/test_system_call_faults.py
    ;;
random)
    shift
    randomized_run "$@"
    ;;
*)
    echo "usage: tasks.sh demo|run|test|wheel|docs|bench|asan|tsan|leaks|stress|signals|hostile|binding-model|failure-paths|random" >&2
    exit 2
    ;;
esac
