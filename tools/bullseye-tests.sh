#!/bin/sh
# Runs the Python tests on Debian 11 (glibc 2.31) against a wheel, as a user
# there gets it: installed into a fresh virtual environment of the
# interpreter that the root built for its tag (tools/bullseye-root.sh).
#   tools/bullseye-tests.sh ROOT WHEEL SDIST
# ROOT is the Debian 11 root as this system sees it; it is entered with
# bubblewrap (from inside tools/in-root.sh, whose root has it), with this
# clone at its /src and /dev/shm on a tmpfs for multiprocessing's
# semaphores, as a Debian 11 system has.
set -eu
cd "$(dirname "$0")/.."
ROOT=$1 WHEEL=$2 SDIST=$3
case $(basename "$WHEEL") in
*-cp314-cp314t-*) python=/opt/python3.14t/bin/python3.14t ;;
*-cp314-cp314-*) python=/opt/python3.14/bin/python3.14 ;;
*) echo "bullseye-tests: Debian 11 has no interpreter for $WHEEL" >&2; exit 1 ;;
esac
venv=build/venv-bullseye-$(basename "$python")
TOOL=bullseye-tests
. tools/shell-helpers.sh
enter_root "$ROOT" --bind "$PWD" /src --chdir /src /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
    ${CI:+CI=$CI} sh -c '
        tools/package.sh venv "$2" "$1" "$3" &&
        TEMPOLITH_BUILD=installed TEMPOLITH_WHEEL=$3 TEMPOLITH_SDIST=$4 \
            "$2/bin/python" -P -m pytest -p no:cacheprovider -q tests/python' sh "$python" "$venv" "$WHEEL" "$SDIST"
