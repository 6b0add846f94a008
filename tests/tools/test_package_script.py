"""The packaging script's repair step against stub build and repair tools:
it asks auditwheel for the manylinux policy of the wheel's own architecture,
which need not be the machine's (a wheel built in an emulated arm64 root,
repaired on x86-64)."""

import os
import pathlib
import platform
import subprocess
import tarfile
import threading

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "package.sh"

pytestmark = pytest.mark.skipif(not SCRIPT.is_file(), reason="the development tools are not in the sdist")

# A Python whose wheel build writes an empty wheel for ARCHITECTURE into its
# --outdir, and an auditwheel that records its arguments and delivers the
# wheel under the name that the policy gives it.
FAKE_PYTHON = """#!/bin/sh
while [ "$1" != --outdir ]; do shift; done
mkdir -p "$2" && : > "$2/tempolith-0.1.0-cp314-cp314-linux_$ARCHITECTURE.whl"
"""
FAKE_AUDITWHEEL = """#!/bin/sh
echo "$@" > "$CALLS"
while [ "$1" != --plat ]; do shift; done
plat=$2; shift 2
[ "$1" = --wheel-dir ] && mkdir -p "$2" && : > "$2/tempolith-0.1.0-cp314-cp314-$plat.whl"
"""


# The policy that a wheel built with or without a sysroot of glibc 2.31
# (GLIBC_SYSROOT) is repaired to.
POLICIES = {"a glibc 2.31 sysroot": ("/opt/glibc-sysroot", "manylinux_2_17"), "no sysroot": ("", "manylinux_2_38")}


@pytest.mark.parametrize(("sysroot", "policy"), POLICIES.values(), ids=POLICIES.keys())
@pytest.mark.parametrize("architecture", sorted({"aarch64", "x86_64", platform.machine()}))
def test_the_repair_asks_for_the_policy_of_the_wheels_architecture(tmp_path, architecture, sysroot, policy):
    # The script's work folder is named after the interpreter: one of each
    # test's own, since the tests may run in several threads at once.
    python = f"stub-python-{os.getpid()}-{threading.get_ident()}"
    tools = {python: FAKE_PYTHON, "auditwheel": FAKE_AUDITWHEEL}
    for name, text in tools.items():
        (tmp_path / name).write_text(text)
        (tmp_path / name).chmod(0o755)
    source = tmp_path / "tempolith-0.1.0"
    source.mkdir()
    sdist = tmp_path / "tempolith-0.1.0.tar.gz"
    with tarfile.open(sdist, "w:gz") as archive:
        archive.add(source, arcname=source.name)
    calls = tmp_path / "calls"
    done = subprocess.run(
        ["sh", str(SCRIPT), "wheel", str(tmp_path / "dist"), str(tmp_path / python),
         str(sdist)],
        env={**os.environ, "ARCHITECTURE": architecture, "CALLS": str(calls),
             "AUDITWHEEL": str(tmp_path / "auditwheel"), "GLIBC_SYSROOT": sysroot},
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    plat = calls.read_text().split()[calls.read_text().split().index("--plat") + 1]
    assert plat == f"{policy}_{architecture}"
    assert done.stdout.endswith(f"-cp314-cp314-{plat}.whl\n")
