#!/bin/sh
# The hardening checks, each runnable alone, with PYTHON set to a CPython
# 3.14 interpreter (and DEBUG_PYTHON to its debug build for `leaks`):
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
# Any sanitizer report ends its run with a failure. The builds are the
# presets of CMakePresets.json, each in build/PRESET; ASAN_SUFFIX follows
# the name of the AddressSanitizer build's folder for PYTHON (-random:
# build/asan-random, for a run of its own).
set -eu
cd "$(dirname "$0")/.."
TOOL=hardening.sh
. tools/shell-helpers.sh
: "${PYTHON:?set PYTHON to a CPython 3.14 interpreter}"
DEBUG_PYTHON=${DEBUG_PYTHON:-}
TSAN_PYTHON=${TSAN_PYTHON:-}
FREE_THREADED_PYTHON=${FREE_THREADED_PYTHON:-}
# The presets take their interpreters from these.
export PYTHON DEBUG_PYTHON TSAN_PYTHON FREE_THREADED_PYTHON
ASAN_SUFFIX=${ASAN_SUFFIX:-}

pytest_on() {
    build_dir=$1
    shift
    TEMPOLITH_BUILD=$build_dir "$PYTHON" -m pytest -p no:cacheprovider -q "$@"
}

# Configured as the test command configures it, with the native tests and
# the fault library that the failure-path tests preload.
release_tests() {
    build_preset release
    pytest_on build/release "$@"
}

# The interpreter is not instrumented: the sanitizer runtime goes first, and
# the C++ runtime with it so that the sanitizer finds the real __cxa_throw.
asan_preload() {
    echo "$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
}

# The native and Python tests on the AddressSanitizer build for PYTHON in
# build/asan followed by SUFFIX.
#   address_sanitizer SUFFIX
address_sanitizer() {
    build_preset asan "$1"
    TEMPOLITH_BUILD_SUFFIX=$1 ctest --preset asan
    # CPython keeps much of its memory until exit, so leak detection is off;
    # leaks are what `leaks` checks, on the debug interpreter.
    # With the interpreter lock, PYTHONMALLOC=malloc hands the interpreter's
    # objects to the sanitizer's allocator too; the free-threaded build
    # allocates through its own mimalloc only, so there the sanitizer sees
    # the module's native allocations and accesses but not the bounds of
    # Python objects. Subprocesses that tests start inherit all of this.
    (
        free_threaded "$PYTHON" || export PYTHONMALLOC=malloc
        LD_PRELOAD="$(asan_preload)" \
            ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            pytest_on "build/asan$1" tests/python
    )
}

case "${1:-}" in
asan)
    step "the native and Python tests on the module built with AddressSanitizer and UndefinedBehaviorSanitizer"
    address_sanitizer "$ASAN_SUFFIX"
    # A free-threaded PYTHON is that run already.
    if [ -n "$FREE_THREADED_PYTHON" ] && [ "$FREE_THREADED_PYTHON" != "$PYTHON" ]; then
        step "the same on $(basename "$FREE_THREADED_PYTHON")"
        (PYTHON=$FREE_THREADED_PYTHON && address_sanitizer -free-threaded)
    fi
    ;;
tsan)
    build_preset tsan
    ctest --preset tsan
    if [ -z "$TSAN_PYTHON" ]; then
        echo "hardening.sh: the threaded Python tests under ThreadSanitizer are left out: TSAN_PYTHON names no interpreter built --with-thread-sanitizer" >&2
        exit 0
    fi
    # The interpreter carries the sanitizer's runtime. Built by the
    # interpreter's own C++ compiler, the module takes that runtime from the
    # executable instead of bringing a second one (clang links none into
    # shared objects; gcc's would be the libtsan the interpreter uses).
    cxx=$("$TSAN_PYTHON" -c "import sysconfig; print(sysconfig.get_config_var('CXX').split()[0])")
    CXX=$cxx build_preset tsan-python
    dir=$(cd build/tsan-python && pwd)
    suppressions=${TSAN_SUPPRESSIONS:-${TSAN_PYTHON%/bin/*}/share/tsan/suppressions_free_threading.txt}
    [ -f "$suppressions" ] || { echo "hardening.sh: no CPython suppressions at $suppressions (set TSAN_SUPPRESSIONS)" >&2; exit 1; }
    # The suppressions name functions, so the reports need symbols: from
    # llvm-symbolizer where there is one, else from addr2line, kept from
    # writing its complaints about the interpreter's debug information into
    # the standard error that the tests read.
    symbolizer=$(command -v llvm-symbolizer || true)
    if [ -z "$symbolizer" ]; then
        addr2line=$(command -v addr2line) || { echo "hardening.sh: neither llvm-symbolizer nor addr2line is at hand" >&2; exit 1; }
        symbolizer=$dir/addr2line
        printf '#!/bin/sh\nexec %s "$@" 2>/dev/null\n' "$addr2line" > "$symbolizer"
        chmod +x "$symbolizer"
    fi
    # Every process, the test children too, writes its reports to a file of
    # its own and keeps going with its usual exit status; the report check
    # below decides.
    reports=$dir/reports
    options=suppressions=$suppressions:external_symbolizer_path=$symbolizer:log_path=$reports/report
    options=$options:halt_on_error=0:exitcode=0:second_deadlock_stack=1
    # A deliberate race in a library of this project's own, loaded the way
    # the module is, shows that a report in the project's code reaches the
    # check and fails it.
    "$cxx" -std=c++23 -g -O1 -fsanitize=thread -fPIC -shared -o "$dir/libdata_race.so" tests/tsan/data_race.cpp
    rm -rf "$reports" && mkdir "$reports"
    TSAN_OPTIONS=$options "$TSAN_PYTHON" -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1]).tempolith_data_race()' \
        "$dir/libdata_race.so"
    caught=0
    "$PYTHON" tools/tsan_reports.py "$reports" "$(pwd)" > "$dir/data_race.log" || caught=$?
    if [ "$caught" != 1 ]; then
        cat "$dir/data_race.log"
        echo "hardening.sh: the report check missed the deliberate race of tests/tsan/data_race.cpp" >&2
        exit 1
    fi
    echo "hardening.sh: the deliberate race of tests/tsan/data_race.cpp was caught; now the module"
    rm -rf "$reports" && mkdir "$reports"
    tested=0
    TSAN_OPTIONS=$options TEMPOLITH_BUILD=$dir "$TSAN_PYTHON" -m pytest -p no:cacheprovider -q -m threaded tests/python \
        || tested=$?
    # Any report fails the run: one with a frame of the module's code is the
    # module's; the others, wholly inside the interpreter, are shown as such.
    checked=0
    "$PYTHON" tools/tsan_reports.py "$reports" "$(pwd)" "$dir"/tempolith.*.so || checked=$?
    if [ "$tested" != 0 ] || [ "$checked" != 0 ]; then
        exit 1
    fi
    ;;
leaks)
    : "${DEBUG_PYTHON:?set DEBUG_PYTHON to the debug build of the interpreter}"
    build_preset debug
    TEMPOLITH_DEBUG_BUILD=build/debug TEMPOLITH_DEBUG_PYTHON=$DEBUG_PYTHON \
        "$PYTHON" -m pytest -p no:cacheprovider -q tests/python/test_refleaks.py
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
    build_preset release
    build_preset asan "$ASAN_SUFFIX"
    set -- --release build/release "$PYTHON" --asan "build/asan$ASAN_SUFFIX" "$PYTHON" --asan-preload "$(asan_preload)" "$@"
    if [ -n "$DEBUG_PYTHON" ]; then
        build_preset debug
        set -- --debug build/debug "$DEBUG_PYTHON" "$@"
    else
        echo "hardening.sh: the debug run is left out: DEBUG_PYTHON names no debug interpreter" >&2
    fi
    # A free-threaded PYTHON is the release run already.
    if [ -n "$FREE_THREADED_PYTHON" ] && [ "$FREE_THREADED_PYTHON" != "$PYTHON" ]; then
        build_preset free-threaded
        set -- --free-threaded build/free-threaded "$FREE_THREADED_PYTHON" "$@"
    elif [ -z "$FREE_THREADED_PYTHON" ]; then
        echo "hardening.sh: the free-threaded run is left out: FREE_THREADED_PYTHON names no interpreter" >&2
    fi
    "$PYTHON" tests/random/random_run.py "$@"
    ;;
*)
    echo "usage: hardening.sh asan|tsan|leaks|stress|signals|hostile|binding-model|failure-paths|random" >&2
    exit 2
    ;;
esac
