"""Two runs that meet on one set-up root, against stub commands: a run
holds the root's lock shared while it runs, so runs on a complete root go
side by side; making or completing the root (mmdebstrap, packages, the
free-threaded interpreters) takes the lock exclusively, and so waits, with
a message, for the runs that use the root and is waited for by them. The
test itself holds the lock in place of the other run."""

import fcntl
import io
import os
import pathlib
import signal
import subprocess
import tarfile

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"

# A stand-in for bubblewrap that records apt-get and the interpreters'
# builds (leaving behind the prefix that `make install` would), and runs the
# command of tools/in-root.sh on the host; the root's packages count as
# installed once $STATE/installed exists.
BWRAP = r"""#!/bin/sh
echo "bwrap $*" >> "$CALLS"
root=$2
case "$*" in
*apt-get*install*)
    touch "$STATE/installed"
    exit 0 ;;
*apt-get*)
    exit 0 ;;
*"--chdir /src"*)
    while [ "$1" != /usr/bin/env ]; do shift; done
    exec "$@" ;;
*--disable-gil*)
    while [ "$1" != -c ]; do shift; done
    mkdir -p "$root$5/lib/python3.14t/site-packages"
    exit 0 ;;
esac
"""
STUBS = {
    "bwrap": BWRAP,
    "id": "echo 0",
    "dpkg-query": '[ -e "$STATE/installed" ] && printf "install ok installed"\nexit 0',
    # The root is the last argument but one, before the mirror.
    "mmdebstrap": 'echo "mmdebstrap $*" >> "$CALLS"\nfor a; do root=$last; last=$a; done\n'
    'mkdir -p "$root/usr/bin"\ntouch "$root/usr/bin/python3.14"\nchmod 755 "$root/usr/bin/python3.14"',
}


def make_tarball(path):
    with tarfile.open(path, "w:xz") as tarball:
        for name in ("configure", "Tools/tsan/suppressions_free_threading.txt"):
            entry = tarfile.TarInfo(f"Python-3.14.7/{name}")
            entry.size = 1
            tarball.addfile(entry, io.BytesIO(b"x"))


class Setup:
    """A scratch root with stub commands, and the lock that runs share."""

    def __init__(self, folder):
        self.folder = folder
        self.root = folder / "root"
        self.lock_path = folder / "root.lock"
        self.calls = folder / "calls"
        self.state = folder / "state"
        self.state.mkdir()
        stubs = folder / "bin"
        stubs.mkdir()
        for name, body in STUBS.items():
            (stubs / name).write_text("#!/bin/sh\n" + body + "\n")
            (stubs / name).chmod(0o755)
        self.env = {
            "PATH": f"{stubs}:/usr/bin:/bin",
            "CALLS": str(self.calls),
            "STATE": str(self.state),
            "SID_ROOT": str(self.root),
        }
        self.held = None
        self.started = []

    def make_complete_root(self):
        python = self.root / "usr/bin/python3.14"
        python.parent.mkdir(parents=True)
        python.touch(mode=0o755)
        (self.root / ".tempolith-bootstrapped").touch()
        (self.state / "installed").touch()

    def hold(self, mode):
        """Holds the lock as another run would: fcntl.LOCK_SH, a run that
        uses the root; fcntl.LOCK_EX, one that makes or completes it."""
        self.held = open(self.lock_path, "a")
        fcntl.flock(self.held, mode)

    def release(self):
        self.held.close()
        self.held = None

    def start(self, script, *arguments, **env):
        """Starts a script in a process group of its own, which the fixture
        ends, so that a script left waiting for the lock ends too."""
        child = subprocess.Popen(["sh", str(TOOLS / script), *arguments], env={**self.env, **env},
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.started.append(child)
        return child

    def recorded(self):
        return self.calls.read_text().splitlines() if self.calls.exists() else []

    def lock_is_free(self, mode):
        with open(self.lock_path, "a") as lock:
            try:
                fcntl.flock(lock, mode | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            return True


@pytest.fixture
def setup(tmp_path):
    made = Setup(tmp_path)
    yield made
    if made.held is not None:
        made.release()
    for child in made.started:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.communicate()


def finish(child):
    """Standard output and error of a script that must succeed."""
    stdout, stderr = child.communicate(timeout=60)
    assert child.returncode == 0, stderr
    return stdout, stderr


def test_runs_on_a_complete_root_go_side_by_side(setup):
    setup.make_complete_root()
    setup.hold(fcntl.LOCK_SH)
    stdout, stderr = finish(setup.start("sid-root.sh"))
    assert stdout == f"{setup.root}\n"
    assert "waiting" not in stderr
    assert not [call for call in setup.recorded() if "apt-get" in call or call.startswith("mmdebstrap")]


def test_a_run_waits_while_another_makes_the_root(setup):
    setup.make_complete_root()
    setup.hold(fcntl.LOCK_EX)
    child = setup.start("sid-root.sh")
    assert child.stderr.readline() == f"sid-root: waiting for another run to finish making or completing {setup.root}\n"
    assert child.poll() is None
    setup.release()
    stdout, _ = finish(child)
    assert stdout == f"{setup.root}\n"


# What completing the root does, and how to tell it has not begun: a
# package is missing, or the root was never bootstrapped (then it is
# removed and made afresh).
COMPLETIONS = {
    "a package missing": ("bwrap", "apt-get -qq -o Acquire::Check-Valid-Until=false update"),
    "not bootstrapped": ("mmdebstrap", "--variant=minbase"),
}


@pytest.mark.parametrize("state", COMPLETIONS)
def test_completing_the_root_waits_for_the_runs_that_use_it(setup, state):
    setup.make_complete_root()
    if state == "a package missing":
        (setup.state / "installed").unlink()
    else:
        (setup.root / ".tempolith-bootstrapped").unlink()
    in_use = setup.root / "in-use"
    in_use.touch()
    setup.hold(fcntl.LOCK_SH)
    child = setup.start("sid-root.sh")
    assert child.stderr.readline() == (
        f"sid-root: {setup.root} must be made or completed; waiting for the runs that use it to end\n"
    )
    command, argument = COMPLETIONS[state]
    assert child.poll() is None
    assert not [call for call in setup.recorded() if call.startswith(command) and argument in call]
    assert in_use.exists()
    setup.release()
    stdout, _ = finish(child)
    assert stdout == f"{setup.root}\n"
    assert [call for call in setup.recorded() if call.startswith(command) and argument in call]
    assert in_use.exists() == (state == "a package missing")


def test_a_run_holds_the_lock_shared_while_its_command_runs(setup):
    setup.make_complete_root()
    # What another run may take while this one's command runs.
    probe = (
        'flock --nonblock --exclusive "$1" true && echo exclusive || echo no-exclusive; '
        'flock --nonblock --shared "$1" true && echo shared || echo no-shared'
    )
    stdout, _ = finish(setup.start("in-root.sh", "sh", "-c", probe, "sh", str(setup.lock_path)))
    assert stdout == "no-exclusive\nshared\n"
    assert setup.lock_is_free(fcntl.LOCK_EX)


def test_the_interpreters_are_rebuilt_only_once_no_run_uses_them(setup):
    setup.make_complete_root()
    tarball = setup.folder / "Python-3.14.7.tar.xz"
    make_tarball(tarball)
    prefix = setup.root / "opt/python3.14t"
    prefix.mkdir(parents=True)
    (prefix / "in-use").touch()
    setup.hold(fcntl.LOCK_SH)
    child = setup.start("free-threaded-python.sh", str(setup.root), str(tarball))
    assert child.stderr.readline() == f"free-threaded-python: waiting for the runs that use {setup.root} to end\n"
    assert child.poll() is None
    assert (prefix / "in-use").exists()
    setup.release()
    finish(child)
    assert not (prefix / "in-use").exists()
    assert (prefix / ".tempolith-source").is_file()


def test_the_root_builds_the_interpreters_under_its_own_lock(setup):
    setup.make_complete_root()
    tarball = setup.folder / "Python-3.14.7.tar.xz"
    make_tarball(tarball)
    stdout, _ = finish(setup.start("sid-root.sh", CPYTHON_SOURCE=str(tarball)))
    assert stdout == f"{setup.root}\n"
    for prefix in ("opt/python3.14t", "opt/python3.14t-tsan"):
        assert (setup.root / prefix / ".tempolith-source").is_file()
    # Once built, a run only checks them, beside another run.
    setup.calls.unlink()
    setup.hold(fcntl.LOCK_SH)
    stdout, _ = finish(setup.start("sid-root.sh", CPYTHON_SOURCE=str(tarball)))
    assert stdout == f"{setup.root}\n"
    assert not [call for call in setup.recorded() if "--disable-gil" in call]


def test_a_missing_tarball_ends_the_check_at_once(setup):
    setup.make_complete_root()
    setup.hold(fcntl.LOCK_SH)
    child = setup.start("sid-root.sh", CPYTHON_SOURCE=str(setup.folder / "nowhere.tar.xz"))
    _, stderr = child.communicate(timeout=60)
    assert child.returncode == 1
    assert stderr == f"free-threaded-python: no source tarball at {setup.folder / 'nowhere.tar.xz'}\n"
