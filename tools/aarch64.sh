#!/bin/sh
# The arm64 Linux step, run as root beside the rest of the test command:
#   tools/aarch64.sh test    the cross build (module, native tests, fault
#                            library) with warnings as errors, the check that
#                            the spin loop has its isb, the native tests under
#                            qemu-aarch64; cross-built wheels for CPython 3.14
#                            and 3.14t; then, in the arm64 root under
#                            emulation, the Python suite on each against its
#                            wheel in a fresh venv
#   tools/aarch64.sh wheel   the arm64 wheels for 3.14, 3.15 and 3.14t, into
#                            build/arm64/dist
#   tools/aarch64.sh suites  the Python suites of `test` alone, against the
#                            wheels and the cross build that it left (for
#                            the load check, tools/test-under-load.sh)
# The unstable root (tools/sid-root.sh) does the cross builds, the wheels'
# too, for the interpreters of the arm64 root (tools/arm64-root.sh,
# ARM64_ROOT): its own Debian python3.14 (and python3.15 for `wheel') and a
# free-threaded 3.14t cross-built from CPYTHON_SOURCE, which run the Python
# suites there. Everything of this step goes to build/arm64, which the arm64
# root sees as its build/, so that its packaging work does not meet the
# other steps'. As the x86-64 wheels, the arm64 ones are built against
# Debian 11's C library, for arm64 here (tools/glibc-sysroot.sh, made on the
# machine; ARM64_GLIBC_SYSROOT, default
# /var/cache/tempolith/glibc-2.31-sysroot-arm64; tools/in-root.sh). Without
# CPYTHON_SOURCE, qemu-user or a kernel that gives a user namespace its own
# binfmt_misc (Linux 6.7), it says in one line that it is left out; in CI
# that is a failure.
set -eu
cd "$(dirname "$0")/.."
HERE=$PWD
OUT=build/arm64
CROSS=$OUT/cross

TOOL=aarch64 STEP_LABEL=aarch64
. tools/shell-helpers.sh
. tools/cpython-build.sh

# The arm64 run ends here, said in one line; in CI that is a failure.
arm64_left_out() {
    left_out "the arm64 run is" "$*" "the arm64 run"
    exit 0
}

# The steps inside the arm64 root count from the same start.
export STARTED

# In the unstable root, with the arm64 root at /arm64-root. Without
# CPYTHON_SOURCE there, in-root.sh neither makes nor mounts the Debian 11
# root, which no arm64 work uses, and so does not wait while another run
# makes it; the unstable root's interpreters are made already (below).
in_sid_root() {
    ARM64_ROOT_MOUNT=$ARM64 CPYTHON_SOURCE= tools/in-root.sh "$@"
}

# In the arm64 root under emulation, with this clone at /src and build/arm64
# as its build/.
in_arm64_root() {
    mkdir -p "$ARM64/src" "$OUT"
    tools/arm64-namespace.sh "$SID/usr/bin/qemu-aarch64" bwrap --bind "$ARM64" / --bind "$HERE" /src \
        --bind "$HERE/build/arm64" /src/build --proc /proc --dev /dev --cap-add ALL --chdir /src \
        /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
        STARTED="$STARTED" ${CI:+CI=$CI} "$@"
}

# The free-threaded 3.14t for arm64 at /opt/python3.14t of the arm64 root,
# cross-built once per tarball with the unstable root's own 3.14t from the
# same tarball as the build interpreter; without CPython's own test suite
# and without debug information, as tools/cpython-build.sh and
# tools/bullseye-root.sh build.
free_threaded_python() {
    prefix=/opt/python3.14t
    digest=$(sha256sum "$CPYTHON_SOURCE" | cut -d' ' -f1)
    [ "$(cat "$ARM64$prefix/.tempolith-source" 2>/dev/null)" != "$digest" ] || return 0
    step "cross-building $prefix for arm64 from $(basename "$CPYTHON_SOURCE")"
    work=$OUT/cpython
    rm -rf "$work" "$ARM64$prefix"
    mkdir -p "$work"
    tar -xJf "$CPYTHON_SOURCE" -C "$work" --strip-components=1
    # With a bounded job count, as the other CPython builds, but not niced
    # as they are: it runs beside the test command's own steps, at the head
    # of the work that the command waits for last, and niced it waited
    # behind them (15 minutes on two processors, for 4 of work).
    in_sid_root sh -c '
        # Only the arm64 libraries: the modules of those that are missing
        # are left out, rather than linked against the x86-64 ones.
        export PKG_CONFIG_LIBDIR=/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig
        cd "$1" && ./configure --host=aarch64-linux-gnu --build=x86_64-linux-gnu --prefix="$2" \
            --disable-gil --without-ensurepip --with-build-python=/opt/python3.14t/bin/python3.14t \
            ac_cv_file__dev_ptmx=yes ac_cv_file__dev_ptc=no ac_cv_buggy_getaddrinfo=no CFLAGS=-g0 &&
        make -j"$3" && make install TEST_MODULES=no DESTDIR=/arm64-root' sh "$work" "$prefix" "$(cpython_jobs)" > "$work.log" 2>&1 \
        || { tail -n 30 "$work.log" >&2; say "cross-building $prefix failed; the whole log is $work.log"; exit 1; }
    site=$(ls -d "$ARM64$prefix"/lib/python3.*t/site-packages)
    # Debian's pure-Python packages, as on the unstable root's 3.14t.
    echo /usr/lib/python3/dist-packages > "$site/debian-pure-python-packages.pth"
    rm -rf "$work" "$work.log"
    echo "$digest" > "$ARM64$prefix/.tempolith-source"
}

cross_build() {
    step "the module, the native tests and the fault library cross-built for arm64"
    in_sid_root sh -c '
        TOOL=aarch64 && . tools/shell-helpers.sh && build_preset aarch64 &&
        readelf -h "$1"/tempolith*.so | grep -q "Machine:.*AArch64" &&
        aarch64-linux-gnu-objdump -d "$1"/tempolith*.so | python3.14 tools/spin_loop_hint.py &&
        echo "native tests under qemu-aarch64" && ctest --preset aarch64' sh "$CROSS"
}

# Inside the unstable root: the sdist and from it an arm64 wheel for each
# interpreter named, cross-compiled by tools/package.sh against the arm64
# glibc sysroot, into build/arm64/dist. Each interpreter is at the same path
# in both roots: the unstable root's builds the wheel for the arm64 root's.
arm64_wheels() {
    dist=$OUT/dist
    export PACKAGE_WORK=$OUT/package
    rm -rf "$dist"
    sdist=$(tools/package.sh sdist "$dist" /usr/bin/python3.14)
    for python in "$@"; do
        wheel=$(ARM64_TARGET_ROOT=/arm64-root GLIBC_SYSROOT=/arm64-root/opt/glibc-sysroot \
            tools/package.sh wheel "$dist" "$python" "$sdist")
        echo "$wheel"
        tools/package.sh show "$wheel"
    done
}

# Inside the arm64 root: the Python suite on each interpreter that emulation
# adds, against its wheel from DIST in a fresh venv, with the fault library
# of the cross build (build/cross there), without the checks whose answer
# does not depend on the processor (marked machine_independent), which the
# x86-64 runs make. The suites run at once, each with a log and a pytest
# folder of its own, the logs shown in turn once both have ended: each
# keeps one processor busy most of its time, and they are the last work
# that the test command waits for. Any failure fails.
arm64_suites() {
    dist=$1
    runs=
    for python in $ARM64_SUITE_PYTHONS; do
        name=$(basename "$python")
        abi=$("$python" -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
        ! free_threaded "$python" || abi=${abi}t
        wheel=$(ls "$dist"/*-"${abi%t}-$abi"-*.whl)
        log=build/suite-$name.log
        (
            step "Python tests on $name for arm64 (emulated), against $wheel installed into build/venv-$name"
            tools/package.sh venv "build/venv-$name" "$python" "$wheel"
            TEMPOLITH_BUILD=installed TEMPOLITH_SDIST=$(ls "$dist"/*.tar.gz) TEMPOLITH_WHEEL=$wheel \
                TEMPOLITH_NATIVE_BUILD=build/cross "build/venv-$name/bin/python" -P -m pytest -p no:cacheprovider \
                -q -m "not machine_independent" --basetemp="/tmp/pytest-$name" tests/python
        ) > "$log" 2>&1 &
        runs="$runs $!:$log"
    done
    status=0
    for run in $runs; do
        wait "${run%%:*}" || status=1
        cat "${run#*:}"
    done
    return $status
}

# The test command makes the wheels that it tests only: a 3.15 one adds
# nothing to what the x86-64 run tests of 3.15.
ARM64_SUITE_PYTHONS="/usr/bin/python3.14 /opt/python3.14t/bin/python3.14t"
ARM64_PYTHONS="/usr/bin/python3.14 /usr/bin/python3.15 /opt/python3.14t/bin/python3.14t"
case "${1:-}" in
in-sid-root-wheels)
    shift
    arm64_wheels "$@"
    exit
    ;;
in-arm64-root-suites)
    arm64_suites "$2"
    exit
    ;;
esac

# What needs no unstable root is checked before it is made.
missing=$(arm64_missing)
[ -z "$missing" ] || arm64_left_out "$missing"
SID=$(tools/sid-root.sh)
missing=$(arm64_missing "$SID")
[ -z "$missing" ] || arm64_left_out "$missing"
step "the arm64 root"
ARM64=$(tools/arm64-root.sh "$SID")
free_threaded_python
case "${1:-}" in
test)
    cross_build
    step "the sdist and arm64 wheels for python3.14 and python3.14t, cross-built"
    in_sid_root tools/aarch64.sh in-sid-root-wheels $ARM64_SUITE_PYTHONS
    in_arm64_root tools/aarch64.sh in-arm64-root-suites build/dist
    ;;
wheel)
    step "the sdist and arm64 wheels for python3.14, python3.15 and python3.14t, cross-built"
    in_sid_root tools/aarch64.sh in-sid-root-wheels $ARM64_PYTHONS
    ;;
suites)
    ls "$OUT"/dist/*.whl "$CROSS"/tempolith_native_tests > /dev/null \
        || { say "no arm64 wheels or cross build in $OUT: run it with \`test' first"; exit 1; }
    in_arm64_root tools/aarch64.sh in-arm64-root-suites build/dist
    ;;
*)
    echo "usage: aarch64.sh test|wheel|suites" >&2
    exit 2
    ;;
esac
step "done"
