#!/bin/sh
# Makes a sysroot of Debian 11's C library (glibc 2.31), which the wheels are
# linked against so that they load on every glibc from 2.17 on:
#   tools/glibc-sysroot.sh DIR [ARCH]
# DIR gets the unpacked libc6, libc6-dev and linux-libc-dev of Debian 11 for
# the Debian architecture ARCH (default: this machine's, as dpkg says), made
# once and kept; it is made again only when it was not finished. The packages
# come from the host's Debian mirror through apt with a configuration of its
# own, so the host's package lists, state and locks are not touched.
set -eu
DIR=$1
ARCH=${2:-$(dpkg --print-architecture)}
SUITE=bullseye
PACKAGES="libc6 libc6-dev linux-libc-dev"

TOOL=glibc-sysroot
. "$(dirname "$0")/shell-helpers.sh"
. "$(dirname "$0")/host-debian.sh"

[ -f "$DIR/.tempolith-sysroot" ] && exit 0
# One run at a time makes it; the others wait, and find it made.
mkdir -p "$(dirname "$DIR")"
exec 9> "$DIR.lock"
flock 9
[ ! -f "$DIR/.tempolith-sysroot" ] || exit 0

mirror=$(host_mirror)
say "making the glibc 2.31 sysroot for $ARCH at $DIR from $mirror ($SUITE)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
echo "deb [arch=$ARCH] $mirror $SUITE main" > "$work/sources.list"
: > "$work/status"
# Downloads run as root here (the sandbox user would not reach $work).
set -- -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$work/lists" -o Dir::State::Status="$work/status" \
    -o Dir::Cache="$work/cache" -o APT::Architecture="$ARCH" -o APT::Architectures="$ARCH" \
    -o APT::Sandbox::User=root -o Debug::NoLocking=true
apt-get "$@" -qq update > "$work/apt.log" 2>&1 \
    && (cd "$work/debs" && apt-get "$@" -qq download $PACKAGES) >> "$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; say "could not fetch $PACKAGES for $ARCH"; exit 1; }

rm -rf "$DIR"
mkdir -p "$DIR"
for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$DIR"
done
# The development links are absolute (libpthread.so -> /lib/...): seen from
# the sysroot they would name the building machine's own libraries, so each
# is made relative, to point inside the sysroot wherever it is seen from.
(cd "$DIR" && find . -type l) | while read -r link; do
    target=$(readlink "$DIR/$link")
    case $target in
    /*)
        up=$(dirname "${link#./}" | sed 's|[^/][^/]*|..|g')
        ln -sfn "$up$target" "$DIR/$link"
        ;;
    esac
done
ls "$work"/debs > "$DIR/.tempolith-sysroot"
say "$DIR ready"
