#!/bin/sh
# Makes (or completes) a Debian unstable root holding CPython 3.14 and the
# build and test tools, outside the clone, and reuses it on later runs.
#   SID_ROOT       where the root lives (default /var/cache/tempolith/sid-root)
#   CPYTHON_SOURCE a CPython source tarball: the free-threaded interpreter and
#                  its ThreadSanitizer build are made from it in the root
#                  (tools/free-threaded-python.sh)
#   APT_LOCK_WAIT  how many seconds to wait for another apt process on the
#                  host to release its locks (default 600)
#   TEMPOLITH_SETUP=demo  only what the demonstration and `make run` use: the
#                  interpreter, the compiler and GoogleTest for the release
#                  build, and with CPYTHON_SOURCE what CPython's build needs
#                  (tools/run.sh sets it for those tasks); a later run of
#                  another task adds the rest
# A root that has everything is only checked, under a shared lock that runs
# using it hold too; making or completing it waits for them to end
# (tools/root-lock.sh).
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=${SID_ROOT:-/var/cache/tempolith/sid-root}
DEMO_PACKAGES="python3.14 python3.14-dev g++ cmake ninja-build make libgtest-dev"
CPYTHON_BUILD_PACKAGES="libssl-dev zlib1g-dev libffi-dev libbz2-dev liblzma-dev libsqlite3-dev libreadline-dev \
libncurses-dev uuid-dev libzstd-dev libexpat1-dev libmpdec-dev pkg-config xz-utils"
PACKAGES="$DEMO_PACKAGES $CPYTHON_BUILD_PACKAGES python3.14-dbg python3.15 python3.15-dev python3.15-venv \
python3-pytest python3-numpy python3-hypothesis python3-scikit-build-core python3-pip python3-venv \
python3-mypy python3-pytest-timeout python3-pytest-run-parallel python3-matplotlib python3-build \
python3-auditwheel python3-pyelftools libbenchmark-dev clang libclang-rt-dev stress-ng valgrind bubblewrap \
python3.14-doc patchelf g++-13 python3-sphinx python3-myst-parser furo python3-selenium node-normalize.css chromium chromium-driver \
crossbuild-essential-arm64 qemu-user mmdebstrap libpython3.14-dev:arm64 libgtest-dev:arm64 \
libffi-dev:arm64 zlib1g-dev:arm64 libbz2-dev:arm64 liblzma-dev:arm64 libzstd-dev:arm64 libssl-dev:arm64"
# (bubblewrap enters the Debian 11 root from inside this one,
# tools/bullseye-tests.sh.)
if [ "${TEMPOLITH_SETUP:-}" = demo ]; then
    PACKAGES="$DEMO_PACKAGES${CPYTHON_SOURCE:+ $CPYTHON_BUILD_PACKAGES}"
fi
APT_LOCK_WAIT=${APT_LOCK_WAIT:-600}

TOOL=sid-root
. "$HERE/shell-helpers.sh"
. "$HERE/host-debian.sh"

if [ "$(id -u)" != 0 ]; then
    say "making the Debian unstable root needs root rights."
    say "Run this as root, or set PYTHON to a CPython 3.14 interpreter of your own."
    exit 1
fi
need_root_tools

# Read from the root's package database, without entering it.
missing_packages() {
    out=""
    for p in $PACKAGES; do
        dpkg-query --admindir="$ROOT/var/lib/dpkg" -W -f='${Status}' "$p" 2>/dev/null \
            | grep -q 'install ok installed' || out="$out $p"
    done
    printf '%s\n' "$out"
}

# apt-get in the root, as root there, without the caller's environment.
root_apt() {
    enter_root "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

# Whether the root has everything: made, every package installed, and the
# free-threaded interpreters built from CPYTHON_SOURCE where it is set (a
# tarball that is not there ends the script at once).
complete() {
    if [ -n "${CPYTHON_SOURCE:-}" ]; then
        "$HERE/free-threaded-python.sh" --check "$ROOT" "$CPYTHON_SOURCE" || { [ $? = 3 ] || exit 1; return 1; }
    fi
    [ -x "$ROOT/usr/bin/python3.14" ] && [ -f "$ROOT/.tempolith-bootstrapped" ] && [ -z "$(echo $(missing_packages))" ]
}

. "$HERE/root-lock.sh"
lock_root "$ROOT" shared "sid-root: waiting for another run to finish making or completing $ROOT"
if complete; then
    printf '%s\n' "$ROOT"
    exit 0
fi
lock_root "$ROOT" exclusive "sid-root: $ROOT must be made or completed; waiting for the runs that use it to end"
# free-threaded-python.sh, below, builds under this lock.
TEMPOLITH_ROOT_LOCKED=$ROOT
export TEMPOLITH_ROOT_LOCKED

if [ ! -x "$ROOT/usr/bin/python3.14" ] || [ ! -f "$ROOT/.tempolith-bootstrapped" ]; then
    MIRROR=$(host_mirror)
    say "making $ROOT from $MIRROR (sid); this takes a minute or two"
    rm -rf "$ROOT"
    mkdir -p "$(dirname "$ROOT")"
    # The root knows arm64 from the start where it gets arm64 packages. The
    # mirror's Valid-Until is not checked, here or by the root's apt later
    # (mmdebstrap keeps the option in the root), as the host's mirror may
    # serve a snapshot of the archive.
    ARCHITECTURES=$(dpkg --print-architecture)
    case "$PACKAGES" in
    *:arm64*) ARCHITECTURES=$ARCHITECTURES,arm64 ;;
    esac
    mmdebstrap --mode=root --variant=minbase --architectures="$ARCHITECTURES" \
        --aptopt='Acquire::Check-Valid-Until "false"' --include="$(echo $PACKAGES | tr ' ' ',')" \
        sid "$ROOT" "$MIRROR" > "$ROOT.log" 2>&1 || { say "mmdebstrap failed; see $ROOT.log"; tail -n 20 "$ROOT.log" >&2; exit 1; }
    touch "$ROOT/.tempolith-bootstrapped"
    say "root ready"
fi

MISSING=$(missing_packages)
if [ -n "$(echo $MISSING)" ]; then
    say "adding packages:$MISSING"
    # The arm64 packages are for the cross build (tools/aarch64.sh).
    case "$MISSING" in
    *:arm64*) enter_root "$ROOT" /usr/bin/dpkg --add-architecture arm64 ;;
    esac
    root_apt -qq -o Acquire::Check-Valid-Until=false update >/dev/null 2>&1 || true
    # Inside the root the packages' scripts complain of what a root entered
    # this way lacks (a service manager): harmless, and kept in the log with
    # the rest of their output.
    root_apt install -y -qq $MISSING > "$ROOT.apt.log" 2>&1 ||
        { say "adding packages failed; see $ROOT.apt.log"; tail -n 20 "$ROOT.apt.log" >&2; exit 1; }
fi
if [ -n "${CPYTHON_SOURCE:-}" ]; then
    "$HERE/free-threaded-python.sh" "$ROOT" "$CPYTHON_SOURCE"
fi
printf '%s\n' "$ROOT"
