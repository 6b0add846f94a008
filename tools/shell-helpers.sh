# The helpers that the tools' shell scripts share, sourced by them with TOOL
# set to the name that their messages begin with.

say() { printf '%s: %s\n' "$TOOL" "$*" >&2; }

# Says in one line that a run is left out and how to add it; in CI that is
# a failure.
#   left_out WHAT HOW REQUIRED
left_out() {
    say "$1 left out: $2"
    [ "${CI:-}" != true ] || { say "in CI $3 is required"; exit 1; }
}

# Each step shows the minutes and seconds since the task started (STARTED,
# which a task passes on to the scripts it runs where they show steps of
# their own), after STEP_LABEL where that is set.
STARTED=${STARTED:-$(date +%s)}
step() {
    elapsed=$(( $(date +%s) - STARTED ))
    printf '\n== %s[%d:%02d] %s\n' "${STEP_LABEL:+$STEP_LABEL }" $((elapsed / 60)) $((elapsed % 60)) "$*"
}

# Why the arm64 step (tools/aarch64.sh) cannot run here, in one line, or
# nothing where it can: it needs root rights and a CPython source tarball
# (CPYTHON_SOURCE) for the arm64 root's 3.14t; with the unstable root SID
# named, also that root's qemu-user and a kernel that gives a user
# namespace its own binfmt_misc. HERE is the checkout.
#   arm64_missing [SID]
arm64_missing() {
    if [ "$(id -u)" != 0 ]; then
        echo "it needs root rights"
    elif [ -z "${CPYTHON_SOURCE:-}" ] || [ ! -f "$CPYTHON_SOURCE" ]; then
        echo "set CPYTHON_SOURCE to a CPython 3.14 source tarball"
    elif [ -n "${1:-}" ] && [ ! -x "$1/usr/bin/qemu-aarch64" ]; then
        echo "the unstable root has no qemu-user"
    elif [ -n "${1:-}" ] && ! "$HERE/tools/arm64-namespace.sh" /bin/true true 2> /dev/null; then
        echo "this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 or later)"
    fi
}

# Whether the interpreter is a free-threaded build.
free_threaded() {
    [ "$("$1" -c "import sysconfig; print(sysconfig.get_config_var('Py_GIL_DISABLED') or 0)")" = 1 ]
}

# Configures and builds a preset of CMakePresets.json, into build/PRESET
# followed by SUFFIX (the folder of another interpreter's build, as
# TEMPOLITH_BUILD_SUFFIX; the preset reads its interpreter from the
# environment), for a run that is not its own tests. The output goes to
# build/PRESET[SUFFIX].workflow.log and is shown only on failure.
#   build_preset PRESET [SUFFIX]
build_preset() {
    mkdir -p build
    log=build/$1${2:-}.workflow.log
    { TEMPOLITH_BUILD_SUFFIX=${2:-} cmake --preset "$1" && TEMPOLITH_BUILD_SUFFIX=${2:-} cmake --build --preset "$1"; } \
        > "$log" 2>&1 || { cat "$log"; exit 1; }
}

# Configures, builds and tests a workflow preset (`cmake --workflow`), as
# build_preset, with its log shown whole on failure; else from its test
# step on (CTest's lines), with the summary of each pytest run that CTest
# ran.
#   workflow PRESET [SUFFIX]
workflow() {
    mkdir -p build
    log=build/$1${2:-}.workflow.log
    TEMPOLITH_BUILD_SUFFIX=${2:-} cmake --workflow --preset "$1" > "$log" 2>&1 || { cat "$log"; exit 1; }
    sed -n '/^Executing workflow step .* test preset/,$p' "$log"
    dir=$(sed -n 's/^Test project //p' "$log" | tail -n 1)
    [ -z "$dir" ] || grep -hE '^[0-9]+ (passed|failed|skipped|deselected).* in [0-9.]+s' \
        "$dir/Testing/Temporary/LastTest.log" || true
}

# The workflow preset of another C++ compiler (g++-13, clang++), which
# builds GoogleTest with it too; a compiler that is not installed is
# reported and skipped.
#   compiler_check COMPILER
compiler_check() {
    if ! command -v "$1" > /dev/null; then
        say "no $1, skipped"
        return 0
    fi
    "$1" --version | head -n 1
    workflow "$1"
}

# Runs a command inside the root ROOT with bubblewrap, which gives it a
# /proc and a /dev of its own (with /dev/pts, which apt writes its log
# through, and /dev/shm on a tmpfs) in a mount namespace that ends with it,
# as root with every capability: apt, the packages' set-up and the entries
# nested inside mount and change owners. OPTION... are bubblewrap's (more
# mounts; --remount-ro / to read only). The command starts with /usr/bin/env
# -i and the environment it is to have.
#   enter_root ROOT [OPTION...] COMMAND...
enter_root() {
    root=$1
    shift
    bwrap --bind "$root" / --proc /proc --dev /dev --cap-add ALL "$@"
}
