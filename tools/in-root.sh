#!/bin/sh
# Runs a command inside the Debian unstable root with this clone at /src, in
# a private mount namespace, so that the mounts vanish with the command and
# parallel runs do not meet. Only CI (and TERM) pass from the caller's
# environment. The command and all it starts hold the root's lock shared
# (tools/root-lock.sh), so that the root is not remade under them.
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
ROOT=$("$HERE/tools/sid-root.sh")
. "$HERE/tools/root-lock.sh"
lock_root "$ROOT" shared "in-root: waiting for another run to finish completing $ROOT"
mkdir -p "$ROOT/src"
exec unshare --mount --propagation private -- sh -c '
    mount --bind "$1" "$2/src" && mount -t proc proc "$2/proc" || exit 1
    root=$2; shift 2
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
        ${TERM:+TERM=$TERM} ${CI:+CI=$CI} sh -c "cd /src && exec \"\$@\"" sh "$@"
' sh "$HERE" "$ROOT" "$@"
