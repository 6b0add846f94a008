"""The packaging script's repair step against stub build and repair tools:
it asks auditwheel for the manylinux policy of the wheel's own architecture,
which need not be the machine's; an arm64 wheel cross-built on another
machine, for which auditwheel names no policy, is repaired to the one it
meets, which must be the promised one."""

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
[ "$plat" != auto ] || plat=$MET
[ "$1" = --wheel-dir ] && mkdir -p "$2" && : > "$2/tempolith-0.1.0-cp314-cp314-$plat.whl"
"""


def stub_tools(tmp_path):
    """The stub Python (named for the test: the script's work folder is named
    after the interpreter, and the tests may run in several threads at once),
    the stub auditwheel and an sdist; returns the Python's path."""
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
    return tmp_path / python


def run_wheel(tmp_path, python, **settings):
    calls = tmp_path / "calls"
    done = subprocess.run(
        ["sh", str(SCRIPT), "wheel", str(tmp_path / "dist"), str(python), str(tmp_path / "tempolith-0.1.0.tar.gz")],
        env={**os.environ, "CALLS": str(calls), "AUDITWHEEL": str(tmp_path / "auditwheel"), **settings},
        capture_output=True,
        text=True,
        timeout=60,
    )
    arguments = calls.read_text().split() if calls.exists() else []
    return done, arguments[arguments.index("--plat") + 1] if "--plat" in arguments else None


# The policy that a wheel built with or without a sysroot of glibc 2.31
# (GLIBC_SYSROOT) is repaired to.
POLICIES = {"a glibc 2.31 sysroot": ("/opt/glibc-sysroot", "manylinux_2_17"), "no sysroot": ("", "manylinux_2_38")}


@pytest.mark.parametrize(("sysroot", "policy"), POLICIES.values(), ids=POLICIES.keys())
@pytest.mark.parametrize("architecture", sorted({"aarch64", "x86_64", platform.machine()}))
def test_the_repair_asks_for_the_policy_of_the_wheels_architecture(tmp_path, architecture, sysroot, policy):
    done, plat = run_wheel(tmp_path, stub_tools(tmp_path), ARCHITECTURE=architecture, GLIBC_SYSROOT=sysroot)
    assert done.returncode == 0, done.stderr
    assert plat == f"{policy}_{architecture}"
    assert done.stdout.endswith(f"-cp314-cp314-{plat}.whl\n")


@pytest.mark.parametrize(
    ("met", "delivered"),
    [("manylinux2014_aarch64.manylinux_2_17_aarch64", True), ("manylinux_2_28_aarch64", False)],
    ids=["the promised policy", "a newer one"],
)
def test_a_cross_built_arm64_wheel_is_delivered_only_with_the_promised_policy(tmp_path, met, delivered):
    # The arm64 root holds the interpreter that the wheel is for at the path
    # of the one that builds it.
    python = stub_tools(tmp_path)
    arm64_root = tmp_path / "arm64-root"
    target = arm64_root / python.relative_to("/")
    target.parent.mkdir(parents=True)
    target.write_text("")
    target.chmod(0o755)
    done, plat = run_wheel(
        tmp_path, python, ARCHITECTURE="aarch64", GLIBC_SYSROOT="/opt/glibc-sysroot", ARM64_TARGET_ROOT=str(arm64_root), MET=met
    )
    assert plat == "auto"
    if delivered:
        assert done.returncode == 0, done.stderr
        assert done.stdout.endswith(f"-cp314-cp314-{met}.whl\n")
    else:
        assert done.returncode != 0
        assert "does not meet manylinux_2_17_aarch64" in done.stderr
        assert not (tmp_path / "dist").exists()
