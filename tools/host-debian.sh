# The host's Debian packaging, for the scripts that make roots and sysroots
# from its mirror (sourced; they define say).

host_mirror() {
    # The first URIs: line of the host's deb822 sources, else the first deb line.
    m=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1 | awk '{print $2}')
    if [ -z "$m" ]; then
        m=$(grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
            | grep -v security | head -n1 | awk '{print $2}')
    fi
    [ -n "$m" ] || { say "no Debian mirror found in the host's apt sources"; exit 1; }
    printf '%s\n' "$m"
}

# Runs an apt-get command on the host; while another apt process holds a
# lock (as on a machine that has just booted), waits for it, up to
# APT_LOCK_WAIT seconds in all. The install waits through apt's own dpkg lock
# timeout; the package lists have no such option, so the update is retried.
host_apt() {
    log=$(mktemp)
    waited=0
    while ! apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" "$@" > "$log" 2>&1; do
        if ! grep -q 'Could not get lock' "$log" || [ "$waited" -ge "$APT_LOCK_WAIT" ]; then
            cat "$log" >&2
            rm -f "$log"
            return 1
        fi
        [ "$waited" -gt 0 ] || say "waiting for another apt process on the host to release its lock (up to ${APT_LOCK_WAIT} s)"
        sleep 5
        waited=$((waited + 5))
    done
    rm -f "$log"
}

# Installs the host's tools for the roots where one is missing, or says why
# it cannot: mmdebstrap makes a root, bubblewrap enters one.
need_root_tools() {
    command -v mmdebstrap >/dev/null 2>&1 && command -v bwrap >/dev/null 2>&1 && return
    say "installing mmdebstrap and bubblewrap on the host"
    if ! host_apt -qq update || ! host_apt install -y -qq mmdebstrap bubblewrap \
        || ! command -v mmdebstrap >/dev/null 2>&1 || ! command -v bwrap >/dev/null 2>&1; then
        say "could not install mmdebstrap and bubblewrap on the host (see apt's output above); the root cannot be made."
        say "Install them by hand and run this again, or set PYTHON to a CPython 3.14 interpreter of your own."
        exit 1
    fi
}
