#!/bin/sh
# Configures and builds one build directory:
#   [TARGET=name] tools/build.sh DIR INTERPRETER [CMAKE OPTION...]
# The configure output goes to DIR.configure.log and is shown only on failure.
set -eu
cd "$(dirname "$0")/.."
dir=$1 interpreter=$2
shift 2
mkdir -p "$(dirname "$dir")"
cmake -S . -B "$dir" -G Ninja -DPython_EXECUTABLE="$interpreter" "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" ${TARGET:+--target "$TARGET"} -- --quiet
