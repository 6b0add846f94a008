"""The free-threaded interpreters' build in the set-up root, against a stub
bubblewrap that stands in for configure, make and make install: each is built
once per source tarball, and a missing tarball is said plainly."""

import io
import os
import pathlib
import subprocess
import tarfile

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "free-threaded-python.sh"
PREFIXES = ("/opt/python3.14t", "/opt/python3.14t-tsan")

# Records its arguments, one call a line, with its niceness and the job
# count, and leaves behind what `make install` would: the prefix with its
# site-packages. The prefix and the job count are the arguments after the
# work folder that follows `sh -c SCRIPT sh`.
BWRAP = """#!/bin/sh
printf 'bwrap %s\n' "$(echo "$*" | tr '\n' ' ')" >> "$CALLS"
root=$2
while [ "$1" != "-c" ]; do shift; done
prefix=$5
printf 'niceness %s, jobs %s\n' "$(nice)" "$6" >> "$BUILDS"
mkdir -p "$root$prefix/lib/python3.14t/site-packages"
"""


def make_tarball(path, version):
    with tarfile.open(path, "w:xz") as tarball:
        for name, text in [("configure", version), ("Tools/tsan/suppressions_free_threading.txt", "race:x\n")]:
            data = text.encode()
            entry = tarfile.TarInfo(f"Python-3.14.7/{name}")
            entry.size = len(data)
            tarball.addfile(entry, io.BytesIO(data))


@pytest.fixture
def setup(tmp_path):
    stubs = tmp_path / "bin"
    stubs.mkdir()
    (stubs / "bwrap").write_text(BWRAP)
    (stubs / "bwrap").chmod(0o755)
    root = tmp_path / "root"
    root.mkdir()
    calls = tmp_path / "calls"

    def run(tarball, **env):
        calls.unlink(missing_ok=True)
        done = subprocess.run(
            ["sh", str(SCRIPT), str(root), str(tarball)],
            env={"PATH": f"{stubs}:{os.environ['PATH']}", "CALLS": str(calls), "BUILDS": str(tmp_path / "builds"),
                 **env},
            capture_output=True,
            text=True,
            timeout=60,
        )
        return done, calls.read_text().splitlines() if calls.exists() else []

    return root, run


@pytest.mark.thread_unsafe(reason="the threads would build into the one root of the shared fixture")
def test_each_interpreter_is_built_once_per_tarball(setup, tmp_path):
    root, run = setup
    tarball = tmp_path / "Python-3.14.7.tar.xz"
    make_tarball(tarball, "first")
    done, calls = run(tarball)
    assert done.returncode == 0, done.stderr
    assert len(calls) == 2
    plain, sanitized = calls
    assert "CC=gcc" in plain and "--with-thread-sanitizer" not in plain
    assert "CC=clang" in sanitized and "--with-thread-sanitizer" in sanitized
    for prefix in PREFIXES:
        site = root / prefix.lstrip("/") / "lib/python3.14t/site-packages"
        assert (site / "debian-pure-python-packages.pth").read_text() == "/usr/lib/python3/dist-packages\n"
    # CPython's suppressions go with the ThreadSanitizer build only.
    assert (root / "opt/python3.14t-tsan/share/tsan/suppressions_free_threading.txt").read_text() == "race:x\n"
    assert not (root / "opt/python3.14t/share/tsan").exists()
    assert list((root / "var/tmp").iterdir()) == []

    done, calls = run(tarball)
    assert done.returncode == 0, done.stderr
    assert calls == []

    make_tarball(tarball, "second")
    done, calls = run(tarball)
    assert done.returncode == 0, done.stderr
    assert len(calls) == 2


def test_a_missing_tarball_is_said_plainly(setup, tmp_path):
    _, run = setup
    done, calls = run(tmp_path / "nowhere.tar.xz")
    assert done.returncode == 1
    assert f"no source tarball at {tmp_path / 'nowhere.tar.xz'}" in done.stderr
    assert calls == []


# (environment, processors that nproc reports, jobs a build gets, niceness
# it adds to this process's)
BUILD_LIMITS = {
    "the processors": ({}, 4, 4, 10),
    "at most 8": ({}, 64, 8, 10),
    "CPYTHON_JOBS": ({"CPYTHON_JOBS": "12"}, 64, 12, 10),
    "CPYTHON_NICE": ({"CPYTHON_NICE": "3"}, 2, 2, 3),
}


@pytest.mark.parametrize(("env", "processors", "jobs", "added"), BUILD_LIMITS.values(), ids=BUILD_LIMITS.keys())
def test_builds_run_niced_with_a_bounded_job_count(setup, tmp_path, env, processors, jobs, added):
    _, run = setup
    nproc = tmp_path / "bin" / "nproc"
    nproc.write_text(f"#!/bin/sh\necho {processors}\n")
    nproc.chmod(0o755)
    tarball = tmp_path / "Python-3.14.7.tar.xz"
    make_tarball(tarball, "first")
    done, _ = run(tarball, **env)
    assert done.returncode == 0, done.stderr
    niceness = min(os.nice(0) + added, 19)
    assert (tmp_path / "builds").read_text() == f"niceness {niceness}, jobs {jobs}\n" * 2
    assert f"({jobs} jobs; a few minutes)" in done.stderr


@pytest.mark.thread_unsafe(reason="the threads would build into the one root of the shared fixture")
def test_the_demonstrations_set_up_builds_only_the_plain_interpreter(setup, tmp_path):
    root, run = setup
    tarball = tmp_path / "Python-3.14.7.tar.xz"
    make_tarball(tarball, "first")
    done, calls = run(tarball, TEMPOLITH_SETUP="demo")
    assert done.returncode == 0, done.stderr
    assert len(calls) == 1 and "--with-thread-sanitizer" not in calls[0]
    assert not (root / "opt/python3.14t-tsan").exists()
    # Only the plain one is needed there; the whole set-up adds the other.
    done, calls = run(tarball, TEMPOLITH_SETUP="demo")
    assert (done.returncode, calls) == (0, [])
    done, calls = run(tarball)
    assert done.returncode == 0, done.stderr
    assert len(calls) == 1 and "--with-thread-sanitizer" in calls[0]
