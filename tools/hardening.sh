#!/bin/sh
# The hardening checks, each runnable alone, with PYTHON set to a CPython
# 3.14 interpreter (and DEBUG_PYTHON to its debug build for `leaks`):
#   asan      the native tests and the module with AddressSanitizer and
#             UndefinedBehaviorSanitizer, and the whole Python test suite run
#             against the module
#   tsan      the native tests with ThreadSanitizer
#   leaks     reference and memory-block leaks on the debug interpreter
#   stress    many threads on shared and private clocks and sleeps
#   signals   a millisecond timer signal during sleep
#   hostile   hostile arguments for every callable
#   model     argument binding against a model of the rules (hypothesis)
#   failures  native failure reports and InternalFailure on standard error,
#             and failing clock and sleep system calls
# Any sanitizer report ends its run with a failure.
set -eu
cd "$(dirname "$0")/.."
: "${PYTHON:?set PYTHON to a CPython 3.14 interpreter}"
DEBUG_PYTHON=${DEBUG_PYTHON:-}
ASAN_DIR=${ASAN_DIR:-build/asan}
TSAN_DIR=${TSAN_DIR:-build/tsan}
RELEASE_DIR=${RELEASE_DIR:-build/release}
DEBUG_DIR=${DEBUG_DIR:-build/debug}

pytest_on() {
    build_dir=$1
    shift
    TEMPOLITH_BUILD=$build_dir "$PYTHON" -m pytest -p no:cacheprovider -q "$@"
}

# Configured as the test command configures it, with the native tests and
# the fault library that the failure-path tests preload.
release_tests() {
    tools/build.sh "$RELEASE_DIR" "$PYTHON" -DTEMPOLITH_TESTS=ON
    pytest_on "$RELEASE_DIR" "$@"
}

case "${1:-}" in
asan)
    tools/build.sh "$ASAN_DIR" "$PYTHON" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMPOLITH_SANITIZE=address,undefined \
        -DTEMPOLITH_TESTS=ON -DTEMPOLITH_FREE_THREADED_CHECK=OFF
    ASAN_OPTIONS=abort_on_error=1:strict_init_order=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$ASAN_DIR/tempolith_native_tests" --gtest_brief=1
    # The interpreter is not instrumented: the runtime goes first, and the
    # C++ runtime with it so that the sanitizer finds the real __cxa_throw.
    # CPython keeps much of its memory until exit, so leak detection is off;
    # leaks are what `leaks` checks, on the debug interpreter.
    # With the interpreter lock, PYTHONMALLOC=malloc hands the interpreter's
    # objects to the sanitizer's allocator too; the free-threaded build
    # allocates through its own mimalloc only, so there the sanitizer sees
    # the module's native allocations and accesses but not the bounds of
    # Python objects. Subprocesses that tests start inherit all of this.
    if [ "$("$PYTHON" -c "import sysconfig; print(sysconfig.get_config_var('Py_GIL_DISABLED') or 0)")" != 1 ]; then
        export PYTHONMALLOC=malloc
    fi
    LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        pytest_on "$ASAN_DIR" tests/python
    ;;
tsan)
    TARGET=tempolith_native_tests tools/build.sh "$TSAN_DIR" "$PYTHON" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTEMPOLITH_SANITIZE=thread -DTEMPOLITH_TESTS=ON -DTEMPOLITH_FREE_THREADED_CHECK=OFF
    TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 \
        "$TSAN_DIR/tempolith_native_tests" --gtest_brief=1
    ;;
leaks)
    : "${DEBUG_PYTHON:?set DEBUG_PYTHON to the debug build of the interpreter}"
    tools/build.sh "$DEBUG_DIR" "$DEBUG_PYTHON" -DCMAKE_BUILD_TYPE=Debug -DTEMPOLITH_FREE_THREADED_CHECK=OFF
    TEMPOLITH_DEBUG_BUILD=$DEBUG_DIR TEMPOLITH_DEBUG_PYTHON=$DEBUG_PYTHON \
        "$PYTHON" -m pytest -p no:cacheprovider -q tests/python/test_refleaks.py
    ;;
stress)
    release_tests tests/python/test_stress.py
    ;;
signals)
    release_tests tests/python/test_signals.py
    ;;
hostile)
    release_tests tests/python/test_hostile_input.py
    ;;
model)
    release_tests tests/python/test_binding_model.py
    ;;
failures)
    release_tests tests/python/test_failure_paths.py tests/python/test_system_call_faults.py
    ;;
*)
    echo "usage: hardening.sh asan|tsan|leaks|stress|signals|hostile|model|failures" >&2
    exit 2
    ;;
esac
