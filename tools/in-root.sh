#!/bin/sh
# Runs a command inside the Debian unstable root with this clone at /src
# (tools/enter-root.sh):
#   tools/in-root.sh COMMAND...
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
. "$HERE/tools/enter-root.sh"
in_root "$@"
