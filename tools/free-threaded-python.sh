#!/bin/sh
# Builds the free-threaded CPython (configure --disable-gil) inside the Debian
# unstable root from a source tarball, twice: a plain build and one with
# ThreadSanitizer, each once, and keeps them for later runs:
#   tools/free-threaded-python.sh ROOT TARBALL
#     ROOT/opt/python3.14t       the free-threaded interpreter
#     ROOT/opt/python3.14t-tsan  the same built --with-thread-sanitizer (clang),
#                                with CPython's suppression files in share/tsan
# A build is redone only when the tarball differs from the one it was made of
# (its SHA-256 is kept beside it). The build dependencies are in the root's
# package list (tools/sid-root.sh). Debian's pure-Python packages (pytest,
# hypothesis, build, scikit-build-core, pip) are made visible to both
# interpreters by a .pth file; Debian's compiled ones do not load there.
#   tools/free-threaded-python.sh --check ROOT TARBALL
# only says, by its status, whether both are built from TARBALL (0) or not
# yet (3).
# The builds run niced (CPYTHON_NICE, default 10) with CPYTHON_JOBS jobs
# (default: the processors, at most 8), and hold the root's lock
# exclusively (tools/root-lock.sh), so that no run uses an interpreter
# while it is removed and rebuilt; tools/sid-root.sh, which already holds
# it, says so in TEMPOLITH_ROOT_LOCKED.
set -eu
CHECK=
if [ "${1:-}" = --check ]; then
    CHECK=1
    shift
fi
ROOT=$1 TARBALL=$2

say() { printf 'free-threaded-python: %s\n' "$*" >&2; }

[ -f "$TARBALL" ] || { say "no source tarball at $TARBALL"; exit 1; }
digest=$(sha256sum "$TARBALL" | cut -d' ' -f1)

built() {
    [ "$(cat "$ROOT$1/.tempolith-source" 2>/dev/null)" = "$digest" ]
}

if built /opt/python3.14t && built /opt/python3.14t-tsan; then
    exit 0
fi
[ -z "$CHECK" ] || exit 3
if [ "${TEMPOLITH_ROOT_LOCKED:-}" != "$ROOT" ]; then
    . "$(dirname "$0")/root-lock.sh"
    lock_root "$ROOT" exclusive "free-threaded-python: waiting for the runs that use $ROOT to end"
fi
# The machine may be shared: at most 8 jobs unless CPYTHON_JOBS says otherwise.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
jobs=${CPYTHON_JOBS:-$jobs}

# build PREFIX CC CONFIGURE-OPTION...
build() {
    prefix=$1 cc=$2
    shift 2
    if built "$prefix"; then
        return
    fi
    say "building $prefix from $(basename "$TARBALL") with $cc ($jobs jobs; a few minutes)"
    work=/var/tmp/tempolith-cpython-$(basename "$prefix")
    rm -rf "$ROOT$work" "$ROOT$prefix"
    mkdir -p "$ROOT$work"
    tar -xJf "$TARBALL" -C "$ROOT$work" --strip-components=1
    log="$ROOT$work.log"
    nice -n "${CPYTHON_NICE:-10}" chroot "$ROOT" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 CC="$cc" sh -c '
        cd "$1" && shift && prefix=$1 jobs=$2 && shift 2 &&
        ./configure --prefix="$prefix" --disable-gil --without-ensurepip "$@" &&
        make -j"$jobs" && make install' sh "$work" "$prefix" "$jobs" "$@" > "$log" 2>&1 \
        || { tail -n 30 "$log" >&2; say "building $prefix failed; the whole log is $log"; exit 1; }
    site=$(ls -d "$ROOT$prefix"/lib/python3.*t/site-packages)
    echo /usr/lib/python3/dist-packages > "$site/debian-pure-python-packages.pth"
    case " $* " in
    *" --with-thread-sanitizer "*)
        mkdir -p "$ROOT$prefix/share/tsan"
        cp "$ROOT$work"/Tools/tsan/*.txt "$ROOT$prefix/share/tsan/"
        ;;
    esac
    rm -rf "$ROOT$work" "$log"
    echo "$digest" > "$ROOT$prefix/.tempolith-source"
    say "$prefix ready"
}

build /opt/python3.14t gcc
build /opt/python3.14t-tsan clang --with-thread-sanitizer
