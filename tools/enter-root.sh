# Sourced (by tools/in-root.sh and tools/run.sh) with HERE set to the clone:
#   in_root COMMAND...
# runs the command inside the Debian unstable root with this clone at /src,
# entered with bubblewrap as tools/shell-helpers.sh's enter_root does (a
# /proc and /dev of its own, in a private mount namespace), so that the
# mounts vanish with the command and parallel runs do not meet; it ends the
# shell that calls it (exec), so call it in a subshell where more follows. Only CI, TERM and RUN_ON pass
# from the caller's environment; beside them the command gets the root's
# interpreters and folders that the tasks read (tools/tasks.sh): PYTHON
# (python3.14), DEBUG_PYTHON, EXTRA_PYTHONS (python3.15),
# FREE_THREADED_PYTHON and TSAN_PYTHON where the root has them,
# GLIBC_SYSROOT, and BULLSEYE_ROOT where there is one. The command and all
# it starts hold the root's lock shared (tools/root-lock.sh), so that the
# root is not remade under them. The root also sees:
#   /opt/glibc-sysroot  Debian 11's C library for the wheels, read-only
#                       (tools/glibc-sysroot.sh; GLIBC_SYSROOT, default
#                       /var/cache/tempolith/glibc-2.31-sysroot-ARCH)
#   /mnt/bullseye-root  the Debian 11 root that the Python tests run on
#                       against the wheels, where CPYTHON_SOURCE names the
#                       tarball to build its interpreters from
#                       (tools/bullseye-root.sh; BULLSEYE_ROOT)
#   /arm64-root         the arm64 root that ARM64_ROOT_MOUNT names
#                       (tools/arm64-root.sh), for the cross builds, with
#                       the arm64 sysroot of Debian 11's C library at its
#                       /opt/glibc-sysroot, read-only, for the wheels
#                       (ARM64_GLIBC_SYSROOT, default
#                       /var/cache/tempolith/glibc-2.31-sysroot-arm64)
in_root() {
    ROOT=$("$HERE/tools/sid-root.sh")
    . "$HERE/tools/root-lock.sh"
    lock_root "$ROOT" shared "in-root: waiting for another run to finish completing $ROOT"
    # The demonstration's set-up (TEMPOLITH_SETUP=demo) builds no wheel and
    # runs nothing on Debian 11.
    SYSROOT= BULLSEYE=
    if [ "${TEMPOLITH_SETUP:-}" != demo ]; then
        SYSROOT=${GLIBC_SYSROOT:-/var/cache/tempolith/glibc-2.31-sysroot-$(dpkg --print-architecture)}
        "$HERE/tools/glibc-sysroot.sh" "$SYSROOT"
        if [ -n "${CPYTHON_SOURCE:-}" ]; then
            BULLSEYE=$("$HERE/tools/bullseye-root.sh" "$ROOT" "$CPYTHON_SOURCE")
        fi
    fi
    mkdir -p "$ROOT/src" "$ROOT/opt/glibc-sysroot" "$ROOT/mnt/bullseye-root"
    FREE_THREADED=/opt/python3.14t/bin/python3.14t TSAN=/opt/python3.14t-tsan/bin/python3.14t
    [ -x "$ROOT$FREE_THREADED" ] || FREE_THREADED=
    [ -x "$ROOT$TSAN" ] || TSAN=
    BULLSEYE_MOUNT=
    [ -z "$BULLSEYE" ] || [ ! -x "$BULLSEYE/opt/python3.14/bin/python3.14" ] || BULLSEYE_MOUNT=/mnt/bullseye-root
    ARM64_SYSROOT=
    if [ -n "${ARM64_ROOT_MOUNT:-}" ]; then
        ARM64_SYSROOT=${ARM64_GLIBC_SYSROOT:-/var/cache/tempolith/glibc-2.31-sysroot-arm64}
        "$HERE/tools/glibc-sysroot.sh" "$ARM64_SYSROOT" arm64
        mkdir -p "$ARM64_ROOT_MOUNT/opt/glibc-sysroot"
    fi
    ARM64_ROOT_MOUNT=${ARM64_ROOT_MOUNT:-}
    exec bwrap --bind "$ROOT" / --bind "$HERE" /src --proc /proc --dev /dev --cap-add ALL \
        ${SYSROOT:+--ro-bind "$SYSROOT" /opt/glibc-sysroot} ${BULLSEYE:+--bind "$BULLSEYE" /mnt/bullseye-root} \
        ${ARM64_ROOT_MOUNT:+--bind "$ARM64_ROOT_MOUNT" /arm64-root --ro-bind "$ARM64_SYSROOT" /arm64-root/opt/glibc-sysroot} \
        --chdir /src /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
        ${TERM:+TERM=$TERM} ${CI:+CI=$CI} ${RUN_ON:+RUN_ON=$RUN_ON} PYTHON=/usr/bin/python3.14 DEBUG_PYTHON=/usr/bin/python3.14d \
        EXTRA_PYTHONS=/usr/bin/python3.15 FREE_THREADED_PYTHON="$FREE_THREADED" TSAN_PYTHON="$TSAN" \
        GLIBC_SYSROOT=/opt/glibc-sysroot BULLSEYE_ROOT="$BULLSEYE_MOUNT" "$@"
}
