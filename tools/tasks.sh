#!/bin/sh
# The project's tasks, run with PYTHON set to a CPython 3.14 interpreter
# (and DEBUG_PYTHON to its debug build, where there is one).
set -eu
cd "$(dirname "$0")/.."
: "${PYTHON:?set PYTHON to a CPython 3.14 interpreter}"
DEBUG_PYTHON=${DEBUG_PYTHON:-}

step() { printf '\n== %s\n' "$*"; }

case "${1:-}" in
demo)
    step "building the module"
    tools/build.sh build/release "$PYTHON"
    step "demonstration"
    PYTHONPATH=build/release "$PYTHON" demo/demo.py
    ;;
test)
    step "building the module, the native tests and the free-threaded compile check"
    tools/build.sh build/release "$PYTHON" -DTEMPOLITH_TESTS=ON
    if [ -n "$DEBUG_PYTHON" ]; then
        step "building the module for the debug interpreter"
        tools/build.sh build/debug "$DEBUG_PYTHON" -DCMAKE_BUILD_TYPE=Debug -DTEMPOLITH_FREE_THREADED_CHECK=OFF
    fi
    step "native tests"
    build/release/tempolith_native_tests --gtest_brief=1
    step "installing with pip into a fresh virtual environment"
    rm -rf build/venv
    "$PYTHON" -m venv --system-site-packages build/venv
    build/venv/bin/python -m pip install --quiet --no-build-isolation --no-index . > build/pip.log 2>&1 \
        || { cat build/pip.log; exit 1; }
    (cd build && venv/bin/python -c "import tempolith, sys; print('installed', tempolith.__file__); sys.exit(tempolith.__all__ != ['sleepers', 'sleep', 'MonotonicClock', 'Clock'])")
    step "the Python tests on the module built with AddressSanitizer and UndefinedBehaviorSanitizer"
    tools/hardening.sh asan
    step "the native tests with ThreadSanitizer"
    tools/hardening.sh tsan
    step "Python tests"
    TEMPOLITH_BUILD=build/release TEMPOLITH_DEBUG_BUILD=${DEBUG_PYTHON:+build/debug} \
        TEMPOLITH_DEBUG_PYTHON=$DEBUG_PYTHON TEMPOLITH_VENV_PYTHON=build/venv/bin/python \
        "$PYTHON" -m pytest -p no:cacheprovider tests/python
    ;;
bench)
    exec bench/run.sh
    ;;
hardening)
    shift
    exec tools/hardening.sh "$@"
    ;;
*)
    echo "usage: tasks.sh demo|test|bench|hardening CHECK" >&2
    exit 2
    ;;
esac
