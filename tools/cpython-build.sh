# Builds CPython inside a root from a source tarball, once per tarball
# (sourced; the caller defines say and sets ROOT and TARBALL), entered as
# tools/shell-helpers.sh's enter_root does, niced:
#   build_cpython PREFIX SITE CC CONFIGURE-OPTION...
# installs into ROOT/PREFIX with a .pth file in its site-packages that puts
# the folder SITE (as the root sees it) on the path. A build is redone only
# when the tarball differs from the one it was made of (its SHA-256 is kept
# beside it). It runs niced (CPYTHON_NICE, default 10), with at most
# CPYTHON_JOBS (default 8) jobs, on a machine that others share. CPython's
# own test suite (Lib/test) is not installed: no step runs it, and copying
# and byte-compiling it at three optimisation levels is a good part of the
# install; the test extension modules (_testcapi), which tests here load,
# are built and installed still.

# The job count of a CPython build: the processors, at most CPYTHON_JOBS.
cpython_jobs() {
    jobs=$(nproc)
    [ "$jobs" -le "${CPYTHON_JOBS:-8}" ] || jobs=${CPYTHON_JOBS:-8}
    printf '%s\n' "$jobs"
}

build_cpython() {
    prefix=$1 site_path=$2 cc=$3
    shift 3
    digest=$(sha256sum "$TARBALL" | cut -d' ' -f1)
    if [ "$(cat "$ROOT$prefix/.tempolith-source" 2>/dev/null)" = "$digest" ]; then
        return
    fi
    jobs=$(cpython_jobs)
    say "building $prefix from $(basename "$TARBALL") with $cc ($jobs jobs; a few minutes)"
    work=/var/tmp/tempolith-cpython-$(basename "$prefix")
    rm -rf "$ROOT$work" "$ROOT$prefix"
    mkdir -p "$ROOT$work"
    tar -xJf "$TARBALL" -C "$ROOT$work" --strip-components=1
    log="$ROOT$work.log"
    nice -n "${CPYTHON_NICE:-10}" bwrap --bind "$ROOT" / --proc /proc --dev /dev --cap-add ALL \
        /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 CC="$cc" sh -c '
        cd "$1" && shift && prefix=$1 jobs=$2 && shift 2 &&
        ./configure --prefix="$prefix" --without-ensurepip "$@" &&
        make -j"$jobs" && make install TEST_MODULES=no' sh "$work" "$prefix" "$jobs" "$@" > "$log" 2>&1 \
        || { tail -n 30 "$log" >&2; say "building $prefix failed; the whole log is $log"; exit 1; }
    site=$(ls -d "$ROOT$prefix"/lib/python3.*/site-packages)
    echo "$site_path" > "$site/debian-pure-python-packages.pth"
    case " $* " in
    *" --with-thread-sanitizer "*)
        mkdir -p "$ROOT$prefix/share/tsan"
        cp "$ROOT$work"/Tools/tsan/*.txt "$ROOT$prefix/share/tsan/"
        ;;
    esac
    rm -rf "$ROOT$work" "$log"
    echo "$digest" > "$ROOT$prefix/.tempolith-source"
    say "$prefix ready"
}
