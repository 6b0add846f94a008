"""The set-up script on a host whose package manager is busy or broken,
against stub commands: it waits for apt's locks, within a bound, and says
plainly when mmdebstrap and bubblewrap cannot be installed."""

import os
import pathlib
import subprocess
import tempfile
import textwrap

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "sid-root.sh"
LOCKED = "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"


def host_commands_without_root_tools(folder):
    """A folder of the host's commands less mmdebstrap and bubblewrap, which
    this host may have, so that the script finds only those of the stubs."""
    folder.mkdir()
    for command in pathlib.Path("/usr/bin").iterdir():
        if command.name not in ("mmdebstrap", "bwrap"):
            (folder / command.name).symlink_to(command)
    return folder


def run_setup(apt_get, lock_wait="600", **env):
    """Runs the script with `apt-get` replaced by the shell text given; returns
    the completed process and the commands that the stubs saw."""
    with tempfile.TemporaryDirectory() as scratch:
        stubs = pathlib.Path(scratch, "bin")
        stubs.mkdir()
        host = host_commands_without_root_tools(pathlib.Path(scratch, "host"))
        calls = pathlib.Path(scratch, "calls")
        stub_texts = {
            "id": "echo 0",
            "sleep": 'echo "sleep $*" >> "$CALLS"',
            "apt-get": 'echo "apt-get $*" >> "$CALLS"\n' + textwrap.dedent(apt_get),
        }
        for name, body in stub_texts.items():
            path = stubs / name
            path.write_text("#!/bin/sh\n" + body + "\n")
            path.chmod(0o755)
        done = subprocess.run(
            ["sh", str(SCRIPT)],
            env={
                "PATH": f"{stubs}:{host}",
                "CALLS": str(calls),
                "STUBS": str(stubs),
                "SID_ROOT": str(pathlib.Path(scratch, "root")),
                "APT_LOCK_WAIT": lock_wait,
                **env,
            },
            capture_output=True,
            text=True,
            timeout=60,
        )
        return done, calls.read_text().splitlines() if calls.exists() else []


# Shell text that installs a bubblewrap and an mmdebstrap that records its
# call and fails.
INSTALL_ROOT_TOOLS = """
        printf '#!/bin/sh\\necho "mmdebstrap $*" >> "$CALLS"\\nexit 1\\n' > "$STUBS/mmdebstrap"
        printf '#!/bin/sh\\n' > "$STUBS/bwrap"
        chmod 755 "$STUBS/mmdebstrap" "$STUBS/bwrap" ;;"""

# apt-get that reports the lists lock held on its first two updates, then
# installs the root tools.
LOCK_RELEASED_LATER = f"""
    case "$*" in
    *update*)
        count=$(grep -c update "$CALLS")
        if [ "$count" -le 2 ]; then echo "{LOCKED}" >&2; exit 100; fi ;;
    *install*){INSTALL_ROOT_TOOLS}
    esac
"""


def test_waits_for_the_apt_lock_then_goes_on():
    done, calls = run_setup(LOCK_RELEASED_LATER)
    assert "waiting for another apt process on the host to release its lock (up to 600 s)" in done.stderr
    assert done.stderr.count("waiting for another apt process") == 1
    updates = [call for call in calls if "update" in call]
    assert len(updates) == 3
    assert any(call.startswith("apt-get ") and "install" in call and "mmdebstrap bubblewrap" in call for call in calls)
    # It went on to make the root (the stub mmdebstrap then fails).
    assert any(call.startswith("mmdebstrap ") for call in calls)
    assert "mmdebstrap failed" in done.stderr
    assert done.returncode == 1


@pytest.mark.parametrize(
    ("apt_get", "lock_wait", "apt_output"),
    [
        # A lock that is never released, with a short bound.
        (f'echo "{LOCKED}" >&2; exit 100', "10", LOCKED),
        # Any other failure of the install.
        (
            'case "$*" in *install*) echo "E: Unable to locate package mmdebstrap" >&2; exit 100 ;; esac',
            "600",
            "E: Unable to locate package mmdebstrap",
        ),
        # An install that claims success but leaves neither tool behind.
        ("exit 0", "600", None),
    ],
    ids=["lock never released", "install fails", "install leaves nothing"],
)
def test_stops_with_a_clear_message_when_the_root_tools_cannot_be_installed(apt_get, lock_wait, apt_output):
    done, calls = run_setup(apt_get, lock_wait)
    assert done.returncode == 1
    assert "could not install mmdebstrap and bubblewrap on the host" in done.stderr
    assert "not found" not in done.stderr
    assert not any(call.startswith("mmdebstrap ") for call in calls)
    if apt_output is not None:
        assert apt_output in done.stderr
    if lock_wait == "10":
        assert len([call for call in calls if call.startswith("sleep ")]) == 2


# apt-get that installs the root tools.
ROOT_TOOLS_INSTALLED = f"""
    case "$*" in
    *install*){INSTALL_ROOT_TOOLS}
    esac
"""


# (environment, packages the root is made with among others, packages it is
# made without)
SETUPS = {
    # In one go, with what debootstrap could not resolve and the arm64 ones.
    "everything": ({}, {"python3.14", "g++", "libssl-dev", "python3-sphinx", "qemu-user", "chromium",
                        "libgtest-dev:arm64"}, set()),
    "demo": ({"TEMPOLITH_SETUP": "demo"}, {"python3.14", "g++", "cmake"}, {"libssl-dev", "python3-numpy", "qemu-user"}),
    "demo with a tarball": (
        # Any file will do: the root is made before the interpreter's build.
        {"TEMPOLITH_SETUP": "demo", "CPYTHON_SOURCE": __file__},
        {"python3.14", "g++", "libssl-dev", "xz-utils"},
        {"python3-numpy", "qemu-user", "clang"},
    ),
}


@pytest.mark.parametrize(("env", "with_packages", "without_packages"), SETUPS.values(), ids=SETUPS.keys())
def test_the_demonstrations_set_up_makes_the_root_with_what_it_runs_alone(env, with_packages, without_packages):
    done, calls = run_setup(ROOT_TOOLS_INSTALLED, **env)
    [call] = [call for call in calls if call.startswith("mmdebstrap ")]
    included = set(call.split("--include=")[1].split()[0].split(","))
    assert with_packages - included == set()
    assert without_packages & included == set()
    # The root knows arm64 from the start where it has arm64 packages.
    architectures = call.split("--architectures=")[1].split()[0].split(",")
    assert ("arm64" in architectures) == any(package.endswith(":arm64") for package in included)
