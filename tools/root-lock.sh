# The lock of a Debian unstable root that tools/sid-root.sh makes: the file
# ROOT.lock beside it. Every run that uses the root holds the lock shared
# for as long as it runs (tools/in-root.sh); making or completing the root,
# which may remove it or an interpreter in it, holds it exclusively
# (tools/sid-root.sh, tools/free-threaded-python.sh). So two runs that meet
# share a complete root, and one that must change it waits for the others.
# Sourced; the lock is taken on descriptor 9, which the commands started
# afterwards inherit, and it ends with the last of them. Taking it again
# in the other mode gives up the first.
#   lock_root ROOT shared|exclusive MESSAGE
# MESSAGE is said on standard error when the lock is not free at once.
lock_root() {
    mkdir -p "$(dirname "$1")"
    exec 9>> "$1.lock"
    if ! flock --nonblock "--$2" 9; then
        printf '%s\n' "$3" >&2
        flock "--$2" 9
    fi
}
