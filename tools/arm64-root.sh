#!/bin/sh
# Makes an arm64 Debian unstable root holding CPython 3.14 and 3.15 and what
# testing the wheels there takes, outside the clone, and reuses it on later
# runs; prints its path:
#   tools/arm64-root.sh SID_ROOT
#   ARM64_ROOT  where the root lives (default /var/cache/tempolith/arm64-root)
# The unstable root's mmdebstrap downloads the packages and what they depend
# on from its mirror, checked against its keyring, and unpacks them here
# without running their maintainer scripts, which would run under emulation
# (fifteen minutes of a processor, where this takes under one). Of those
# scripts' work the root then gets what its programs need: the users and
# groups, the certificate bundle that pip loads even offline, and the links
# that Debian's alternatives make to the BLAS and LAPACK that numpy loads.
# Python compiles each module when it is first imported. A root made for
# another package list is made anew.
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
SID=$1
ROOT=${ARM64_ROOT:-/var/cache/tempolith/arm64-root}
# base-files, dash and coreutils give the root its layout and what the tools
# run there. The headers are those of the wheels, which the unstable root
# cross-builds (3.15 for `make wheel' alone), and of an embedding test, which
# gcc compiles; the native tests run with ctest. numpy gets the reference
# BLAS and LAPACK, whose links are made below.
PACKAGES="base-files base-passwd dash coreutils python3.14 python3.14-dev python3.15 python3.15-dev \
python3-venv python3-pytest python3-numpy libblas3 liblapack3 python3-hypothesis python3-pytest-timeout \
python3-pytest-run-parallel python3-pip python3-pyelftools gcc cmake binutils"

TOOL=arm64-root
. "$HERE/tools/shell-helpers.sh"

mkdir -p "$(dirname "$ROOT")"
exec 9> "$ROOT.lock"
flock 9
if [ "$(cat "$ROOT/.tempolith-packages" 2>/dev/null)" != "$PACKAGES" ]; then
    mirror=$(awk '$1 == "deb" { print $2; exit }' "$SID/etc/apt/sources.list")
    say "making $ROOT from $mirror (sid, arm64)"
    rm -rf "$ROOT"
    mkdir -p "$ROOT" "$SID/mnt/arm64-root"
    enter_root "$SID" --bind "$ROOT" /mnt/arm64-root /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
        mmdebstrap --variant=extract --mode=root --architectures=arm64 \
        --aptopt='Acquire::Check-Valid-Until "false"' --include="$(echo $PACKAGES | tr ' ' ',')" \
        sid /mnt/arm64-root "$mirror" > "$ROOT.log" 2>&1 \
        || { say "mmdebstrap failed; see $ROOT.log"; tail -n 20 "$ROOT.log" >&2; exit 1; }
    cp "$ROOT/usr/share/base-passwd/passwd.master" "$ROOT/etc/passwd"
    cp "$ROOT/usr/share/base-passwd/group.master" "$ROOT/etc/group"
    mkdir -p "$ROOT/etc/ssl/certs"
    cat "$ROOT"/usr/share/ca-certificates/mozilla/*.crt > "$ROOT/etc/ssl/certs/ca-certificates.crt"
    for library in blas/libblas.so.3 lapack/liblapack.so.3; do
        ln -s "$library" "$ROOT/usr/lib/aarch64-linux-gnu/$(basename "$library")"
    done
    echo "$PACKAGES" > "$ROOT/.tempolith-packages"
    say "root ready"
fi
printf '%s\n' "$ROOT"
