#!/bin/sh
# Makes (or completes) a Debian 11 root, whose glibc 2.31 is the oldest that
# Debian's archive serves, with CPython 3.14 and its free-threaded build made
# there from a source tarball, for running the Python tests against the
# wheels on an old system; kept for later runs:
#   tools/bullseye-root.sh SID_ROOT TARBALL
#     BULLSEYE_ROOT/opt/python3.14   CPython 3.14
#     BULLSEYE_ROOT/opt/python3.14t  the same built --disable-gil
#     BULLSEYE_ROOT/opt/test-packages  pytest, hypothesis, the pytest plugins,
#                    pip and pyelftools, with what they import, copied from
#                    the Debian unstable root SID_ROOT (Debian 11's pytest
#                    does not run on 3.14); both interpreters see it through
#                    a .pth file
#   tools/bullseye-root.sh '' TARBALL
#     the root and its interpreters alone, which need nothing of the
#     unstable root, so that they can be made while it is; a later call
#     that names it copies the test packages
#   BULLSEYE_ROOT  where the root lives (default /var/cache/tempolith/bullseye-root)
# Prints the root's path.
set -eu
SID=$1 TARBALL=$2
ROOT=${BULLSEYE_ROOT:-/var/cache/tempolith/bullseye-root}
APT_LOCK_WAIT=${APT_LOCK_WAIT:-600}
# What building CPython needs, and the certificates that pip loads even offline.
PACKAGES="gcc make libc6-dev libssl-dev zlib1g-dev libffi-dev libbz2-dev liblzma-dev libsqlite3-dev \
libreadline-dev libncurses-dev uuid-dev libzstd-dev libexpat1-dev libmpdec-dev pkg-config xz-utils \
ca-certificates"
TEST_PACKAGES=/opt/test-packages

HERE=$(cd "$(dirname "$0")" && pwd)
TOOL=bullseye-root
. "$HERE/shell-helpers.sh"
. "$HERE/host-debian.sh"
. "$HERE/cpython-build.sh"

[ -f "$TARBALL" ] || { say "no source tarball at $TARBALL"; exit 1; }
# One run at a time makes or completes the root; the others wait for it.
mkdir -p "$(dirname "$ROOT")"
exec 9> "$ROOT.lock"
flock 9

if [ ! -f "$ROOT/.tempolith-bootstrapped" ]; then
    need_root_tools
    mirror=$(host_mirror)
    say "making $ROOT from $mirror (bullseye); this takes a minute or two"
    rm -rf "$ROOT"
    # Valid-Until is not checked: Debian 11's Release files are old.
    mmdebstrap --mode=root --variant=minbase --aptopt='Acquire::Check-Valid-Until "false"' \
        --include="$(echo $PACKAGES | tr ' ' ',')" bullseye "$ROOT" "$mirror" \
        > "$ROOT.log" 2>&1 || { say "mmdebstrap failed; see $ROOT.log"; tail -n 20 "$ROOT.log" >&2; exit 1; }
    mkdir -p "$ROOT/src"
    touch "$ROOT/.tempolith-bootstrapped"
fi

# glibc 2.31's sem_open works only where /dev/shm is a tmpfs, as it is on a
# Debian 11 system and in this root as bubblewrap enters it (the build's
# and the tests' runs, tools/bullseye-tests.sh); said here all the same, so
# that configure's answer does not hang on how the root is entered.
SEMAPHORES="ac_cv_posix_semaphores_enabled=yes ac_cv_broken_sem_getvalue=no"
# No debug information (-g0 comes after configure's -g), which no step here
# reads, and which is a third of the compile time.
build_cpython /opt/python3.14 "$TEST_PACKAGES" gcc $SEMAPHORES CFLAGS=-g0
build_cpython /opt/python3.14t "$TEST_PACKAGES" gcc --disable-gil $SEMAPHORES CFLAGS=-g0

# The packages that pytest loads with its plugins, hypothesis, pip and
# pyelftools (the tests read ELF files with it), each with its metadata
# (pytest finds its plugins through their entry points), copied whole by
# their top-level names. Compiled ones (a plugin imports numpy where it can)
# are built for unstable's C library and stay out. The copy's mark holds
# what was imported: a root copied for another list is copied anew, into a
# folder that then takes the place of the old one, which runs may be using.
IMPORTED="_pytest.config elftools.elf.elffile hypothesis pip"
if [ -n "$SID" ] && [ "$(cat "$ROOT$TEST_PACKAGES/.tempolith-copied" 2>/dev/null)" != "$IMPORTED" ]; then
    fresh=$ROOT$TEST_PACKAGES.fresh
    rm -rf "$fresh"
    mkdir -p "$fresh"
    names=$(enter_root "$SID" --remount-ro / /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 /usr/bin/python3.14 -c '
import importlib, importlib.metadata, pathlib, sys
for name in sys.argv[1:]:
    importlib.import_module(name)
import _pytest.config
_pytest.config.get_config().pluginmanager.load_setuptools_entrypoints("pytest11")
site = pathlib.Path("/usr/lib/python3/dist-packages")
tops = {pathlib.Path(m.__file__).relative_to(site).parts[0] for m in list(sys.modules.values())
        if getattr(m, "__file__", None) and pathlib.Path(m.__file__).is_relative_to(site)}
tops = {top for top in tops if not any((site / top).rglob("*.so"))}
names = {top.removesuffix(".py") for top in tops}
owners = importlib.metadata.packages_distributions()
for top in sorted(tops):
    print(top)
for dist in sorted({d for name in names for d in owners.get(name, ())}):
    print(importlib.metadata.distribution(dist)._path.name)
' $IMPORTED) || { say "could not list the test packages ($IMPORTED) in $SID"; exit 1; }
    for name in $names; do
        cp -a "$SID/usr/lib/python3/dist-packages/$name" "$fresh/"
    done
    echo "$IMPORTED" > "$fresh/.tempolith-copied"
    rm -rf "$ROOT$TEST_PACKAGES.old"
    [ ! -e "$ROOT$TEST_PACKAGES" ] || mv "$ROOT$TEST_PACKAGES" "$ROOT$TEST_PACKAGES.old"
    mv "$fresh" "$ROOT$TEST_PACKAGES"
    rm -rf "$ROOT$TEST_PACKAGES.old"
fi
printf '%s\n' "$ROOT"
