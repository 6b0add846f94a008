#!/bin/sh
# Makes (or completes) an arm64 Debian unstable root holding CPython 3.14 and
# what testing the wheels there takes, outside the clone, and reuses it on
# later runs; prints its path:
#   tools/arm64-root.sh SID_ROOT [PACKAGE...]
# The packages named are added to it too (CPython 3.15 for its wheel): each
# package takes its time under emulation.
#   ARM64_ROOT  where the root lives (default /var/cache/tempolith/arm64-root)
# Its programs run under emulation: debootstrap's first stage unpacks it
# here, the second stage configures it under the unstable root's static
# qemu-aarch64 (tools/arm64-namespace.sh), from the unstable root's mirror.
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
SID=$1
shift
ROOT=${ARM64_ROOT:-/var/cache/tempolith/arm64-root}
QEMU=$SID/usr/bin/qemu-aarch64
# The headers are the wheels' (which the unstable root cross-builds) and an
# embedding test's, which gcc compiles; the native tests run with ctest.
PACKAGES="python3.14 python3.14-dev python3-venv \
python3-pytest python3-numpy python3-hypothesis python3-pytest-timeout \
python3-pip python3-pyelftools gcc cmake binutils python3-pytest-run-parallel $*"

TOOL=arm64-root
. "$HERE/tools/shell-helpers.sh"

in_root() {
    "$HERE/tools/arm64-namespace.sh" "$QEMU" chroot "$ROOT" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

missing_packages() {
    out=""
    for p in $PACKAGES; do
        chroot_status=$(dpkg-query --admindir="$ROOT/var/lib/dpkg" -W -f='${Status}' "$p" 2>/dev/null || true)
        case $chroot_status in *"install ok installed"*) ;; *) out="$out $p" ;; esac
    done
    printf '%s\n' "$out"
}

mkdir -p "$(dirname "$ROOT")"
exec 9> "$ROOT.lock"
flock 9
if [ ! -f "$ROOT/.tempolith-bootstrapped" ]; then
    mirror=$(awk '$1 == "deb" { print $2; exit }' "$SID/etc/apt/sources.list")
    say "making $ROOT from $mirror (sid, arm64); configuring it under emulation takes ten minutes or so"
    rm -rf "$ROOT"
    debootstrap --arch=arm64 --foreign --variant=minbase --include="$(echo $PACKAGES | tr ' ' ',')" \
        sid "$ROOT" "$mirror" > "$ROOT.log" 2>&1 \
        || { say "debootstrap failed; see $ROOT.log"; tail -n 20 "$ROOT.log" >&2; exit 1; }
    # In a user namespace no device node can be made, which debootstrap
    # takes for a mount that forbids them unless, as in an LXC container,
    # it is told to use the nodes that the first stage made.
    in_root container=lxc /debootstrap/debootstrap --second-stage >> "$ROOT.log" 2>&1 \
        || { say "the second stage failed; see $ROOT.log"; tail -n 20 "$ROOT.log" >&2; exit 1; }
    touch "$ROOT/.tempolith-bootstrapped"
    say "root ready"
fi
MISSING=$(missing_packages)
if [ -n "$(echo $MISSING)" ]; then
    say "adding packages:$MISSING"
    in_root apt-get -qq -o Acquire::Check-Valid-Until=false update > /dev/null 2>&1 || true
    in_root apt-get install -y -qq $MISSING > /dev/null
fi
printf '%s\n' "$ROOT"
