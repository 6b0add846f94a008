#!/bin/sh
# Runs a command inside the Debian unstable root with this clone at /src, in
# a private mount namespace, so that the mounts vanish with the command and
# parallel runs do not meet. Only CI (and TERM) pass from the caller's
# environment. ARM64_ROOT_MOUNT names an arm64 root (tools/arm64-root.sh)
# to show inside at /arm64-root, for the cross build.
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
ROOT=$("$HERE/tools/sid-root.sh")
mkdir -p "$ROOT/src"
exec unshare --mount --propagation private -- sh -c '
    mount --bind "$1" "$2/src" && mount -t proc proc "$2/proc" || exit 1
    [ -z "$3" ] || { mkdir -p "$2/arm64-root" && mount --rbind "$3" "$2/arm64-root"; } || exit 1
    root=$2; shift 3
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
        ${TERM:+TERM=$TERM} ${CI:+CI=$CI} sh -c "cd /src && exec \"\$@\"" sh "$@"
' sh "$HERE" "$ROOT" "${ARM64_ROOT_MOUNT:-}" "$@"
