#!/bin/sh
# Runs a command as root of a private user namespace (every user and group
# mapped to itself, so that files keep their owners), with a private
# binfmt_misc instance that runs AArch64 programs with QEMU, so that nothing
# is registered on the machine (Linux 6.7 or later):
#   tools/arm64-namespace.sh QEMU COMMAND...
# QEMU is a statically linked qemu-aarch64: registered with the F flag, it is
# opened here, and so runs inside any root that the command changes into.
# The command gets a private mount and process namespace too, with a /proc
# of its own (bubblewrap binds the /proc it finds where it makes no process
# namespace itself, and the machine's would show other processes' ids); its
# mounts vanish with it. BINFMT_MISC is where the instance is mounted.
# The namespace is unshare's, not bubblewrap's: bubblewrap maps one user
# only and mounts no binfmt_misc. The command that enters the arm64 root is
# bubblewrap's (tools/aarch64.sh), which stays in this user namespace, and
# so in its registration, as it makes none of its own.
set -eu
[ $# -ge 2 ] || { echo "usage: arm64-namespace.sh QEMU COMMAND..." >&2; exit 2; }
qemu=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/mapped"
# Open both ways, so that neither end's open blocks: where the namespace
# fails before it reads (a /proc it may not mount), the word below goes
# into the pipe's buffer and the failure ends the script.
exec 3<>"$work/mapped"
# The namespace's root maps its users only once the parent has written the
# maps, which only a process outside it can do without newuidmap.
unshare --user --mount --propagation private --pid --fork --mount-proc --kill-child -- sh -c '
    read mapped < "$1"
    export BINFMT_MISC="$2/binfmt_misc"
    mkdir -p "$BINFMT_MISC"
    mount -t binfmt_misc binfmt_misc "$BINFMT_MISC"
    # The ELF header of a 64-bit little-endian AArch64 executable or shared
    # object (machine 183), with the bits that may vary masked out.
    printf "%s" ":qemu-aarch64:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$3:F" \
        > "$BINFMT_MISC/register"
    shift 3
    exec "$@"' sh "$work/mapped" "$work" "$qemu" "$@" 3>&- &
namespace=$!
while [ "$(readlink "/proc/$namespace/ns/user" 2>/dev/null)" = "$(readlink /proc/self/ns/user)" ]; do
    sleep 0.05
done
echo "0 0 4294967295" > "/proc/$namespace/uid_map"
echo "0 0 4294967295" > "/proc/$namespace/gid_map"
echo mapped >&3
status=0
wait "$namespace" || status=$?
exit "$status"
