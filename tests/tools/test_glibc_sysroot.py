"""The wheels' sysroot maker against stub apt-get and dpkg-deb: it asks for
the architecture it is given, makes the packages' absolute links point
inside the sysroot, makes it once, and says plainly when the packages
cannot be fetched."""

import os
import pathlib
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "glibc-sysroot.sh"
pytestmark = pytest.mark.thread_unsafe(reason="the threads would make the one sysroot of the test's folder")

# apt-get records its arguments; `download` leaves one .deb per package in
# the current folder. dpkg-deb -x DEB DIR unpacks what libc6-dev holds: the
# library, and the development link that Debian 11 makes absolute.
APT_GET = """#!/bin/sh
echo "apt-get $*" >> "$CALLS"
[ -z "${APT_FAILS:-}" ] || { echo "E: Failed to fetch" >&2; exit 100; }
case " $* " in
*" download "*) for p in libc6 libc6-dev linux-libc-dev; do : > "${p}_2.31_x.deb"; done ;;
esac
"""
DPKG_DEB = """#!/bin/sh
mkdir -p "$3/lib/x86_64-linux-gnu" "$3/usr/lib/x86_64-linux-gnu"
echo library > "$3/lib/x86_64-linux-gnu/libpthread.so.0"
ln -sf /lib/x86_64-linux-gnu/libpthread.so.0 "$3/usr/lib/x86_64-linux-gnu/libpthread.so"
ln -sf libpthread.so.0 "$3/lib/x86_64-linux-gnu/libpthread.so.0.link"
"""


@pytest.fixture
def make(tmp_path):
    stubs = tmp_path / "bin"
    stubs.mkdir()
    for name, text in [("apt-get", APT_GET), ("dpkg-deb", DPKG_DEB), ("dpkg", "#!/bin/sh\necho amd64\n")]:
        (stubs / name).write_text(text)
        (stubs / name).chmod(0o755)
    calls = tmp_path / "calls"

    def run(sysroot, *arguments, **environment):
        calls.unlink(missing_ok=True)
        done = subprocess.run(
            ["sh", str(SCRIPT), str(sysroot), *arguments],
            env={"PATH": f"{stubs}:{os.environ['PATH']}", "CALLS": str(calls), **environment},
            capture_output=True,
            text=True,
            timeout=60,
        )
        return done, calls.read_text().splitlines() if calls.exists() else []

    return run


@pytest.mark.parametrize(("arguments", "architecture"), [((), "amd64"), (("arm64",), "arm64")])
def test_the_packages_of_the_architecture_are_unpacked_with_links_inside(make, tmp_path, arguments, architecture):
    sysroot = tmp_path / "sysroot"
    done, calls = make(sysroot, *arguments)
    assert done.returncode == 0, done.stderr
    assert all(f"APT::Architecture={architecture}" in call for call in calls)
    assert any(call.endswith("download libc6 libc6-dev linux-libc-dev") for call in calls)
    link = sysroot / "usr/lib/x86_64-linux-gnu/libpthread.so"
    # Relative, so that it names the sysroot's library from wherever the
    # sysroot is seen, a root it is mounted into too.
    assert os.readlink(link) == "../../../lib/x86_64-linux-gnu/libpthread.so.0"
    assert link.read_text() == "library\n"
    assert os.readlink(sysroot / "lib/x86_64-linux-gnu/libpthread.so.0.link") == "libpthread.so.0"


def test_the_sysroot_is_made_once(make, tmp_path):
    sysroot = tmp_path / "sysroot"
    assert make(sysroot)[0].returncode == 0
    done, calls = make(sysroot)
    assert done.returncode == 0, done.stderr
    assert calls == []


def test_packages_that_cannot_be_fetched_are_said_plainly(make, tmp_path):
    sysroot = tmp_path / "sysroot"
    done, _ = make(sysroot, "arm64", APT_FAILS="1")
    assert done.returncode == 1
    assert "E: Failed to fetch" in done.stderr
    assert "could not fetch libc6 libc6-dev linux-libc-dev for arm64" in done.stderr
    assert not sysroot.exists()
    # Made again by the next run, once the packages come.
    assert make(sysroot)[0].returncode == 0
