"""The task runner against stub roots and tasks: its `wheel` task where the
arm64 step leaves its run out, where the x86-64 wheels and the sdist are
made and the task succeeds, saying what is left out (in CI the task
fails); and its set-up, which makes the arm64 and Debian 11 roots while
the unstable root's interpreters are built."""

import os
import pathlib
import shutil
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "run.sh"

pytestmark = pytest.mark.skipif(not SCRIPT.is_file(), reason="the development tools are not in the sdist")

STUBS = {
    # The root is made (here: named) before the arm64 step starts.
    "sid-root.sh": "#!/bin/sh\necho /nonexistent-root\n",
    # Runs the command in the clone itself.
    "enter-root.sh": 'in_root() { cd "$HERE" && exec "$@"; }\n',
    "tasks.sh": """#!/bin/sh
cd "$(dirname "$0")/.."
rm -rf dist && mkdir dist
: > dist/tempolith-0.1.0.tar.gz
: > dist/tempolith-0.1.0-cp314-cp314-manylinux_2_17_x86_64.whl
""",
    # As tools/aarch64.sh does without the CPython source tarball.
    "aarch64.sh": """#!/bin/sh
echo "aarch64: the arm64 run is left out: set CPYTHON_SOURCE to a CPython 3.14 source tarball" >&2
[ "${CI:-}" != true ] || { echo "aarch64: in CI the arm64 run is required" >&2; exit 1; }
""",
}


@pytest.fixture(params=["fresh", "with an earlier run's arm64 wheels"])
def clone(tmp_path, request):
    """A clone whose tools are the real runner and the stubs, fresh or with
    the arm64 wheels of an earlier run still in build/arm64/dist."""
    (tmp_path / "tools").mkdir()
    shutil.copy(SCRIPT, tmp_path / "tools" / "run.sh")
    shutil.copy(SCRIPT.parent / "shell-helpers.sh", tmp_path / "tools" / "shell-helpers.sh")
    for name, text in STUBS.items():
        (tmp_path / "tools" / name).write_text(text)
    for script in (tmp_path / "tools").iterdir():
        script.chmod(0o755)
    if request.param != "fresh":
        earlier = tmp_path / "build" / "arm64" / "dist"
        earlier.mkdir(parents=True)
        (earlier / "tempolith-0.1.0-cp314-cp314-manylinux_2_17_aarch64.whl").write_bytes(b"earlier")
    return tmp_path


def run_wheel(clone, ci):
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHON", "CI", "CPYTHON_SOURCE")}
    if ci:
        environment["CI"] = "true"
    return subprocess.run(
        ["sh", str(clone / "tools" / "run.sh"), "wheel"], env=environment, capture_output=True, text=True, timeout=60
    )


def test_a_left_out_arm64_run_leaves_the_x86_64_wheels_and_succeeds(clone):
    done = run_wheel(clone, ci=False)
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(path.name for path in (clone / "dist").iterdir()) == [
        "tempolith-0.1.0-cp314-cp314-manylinux_2_17_x86_64.whl",
        "tempolith-0.1.0.tar.gz",
    ]
    assert "the arm64 run is left out" in done.stdout + done.stderr


def test_in_ci_a_left_out_arm64_run_fails_the_task(clone):
    done = run_wheel(clone, ci=True)
    assert done.returncode != 0
    assert "in CI the arm64 run is required" in done.stdout + done.stderr


# The unstable root made without its interpreters (CPYTHON_SOURCE empty),
# then with them: that second call waits (for a minute at most) until the
# other two roots have been started, and says whether they were.
OVERLAP_STUBS = {
    "sid-root.sh": """#!/bin/sh
root=$(dirname "$0")/../sid-root
if [ -n "${CPYTHON_SOURCE:-}" ]; then
    for _ in $(seq 600); do
        [ -f "$CALLS.arm64" ] && [ -f "$CALLS.bullseye" ] && break
        sleep 0.1
    done
    seen=
    [ ! -f "$CALLS.arm64" ] || seen="$seen arm64"
    [ ! -f "$CALLS.bullseye" ] || seen="$seen bullseye"
    echo "interpreters built while started:$seen" >> "$CALLS"
fi
echo "$root"
""",
    "arm64-root.sh": '#!/bin/sh\necho "arm64-root.sh $1" > "$CALLS.arm64"\n',
    "bullseye-root.sh": '#!/bin/sh\necho "bullseye-root.sh [$1] $2" > "$CALLS.bullseye"\n',
    "arm64-namespace.sh": "#!/bin/sh\nexit 0\n",
    "enter-root.sh": STUBS["enter-root.sh"],
    "tasks.sh": STUBS["tasks.sh"],
    "aarch64.sh": "#!/bin/sh\nexit 0\n",
}


def test_the_other_roots_are_made_while_the_interpreters_are_built(tmp_path):
    (tmp_path / "tools").mkdir()
    shutil.copy(SCRIPT, tmp_path / "tools" / "run.sh")
    shutil.copy(SCRIPT.parent / "shell-helpers.sh", tmp_path / "tools" / "shell-helpers.sh")
    for name, text in OVERLAP_STUBS.items():
        (tmp_path / "tools" / name).write_text(text)
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "debootstrap").write_text("#!/bin/sh\nexit 0\n")
    qemu = tmp_path / "sid-root" / "usr" / "bin" / "qemu-aarch64"
    qemu.parent.mkdir(parents=True)
    qemu.write_text("#!/bin/sh\n")
    for script in [*(tmp_path / "tools").iterdir(), tmp_path / "bin" / "debootstrap", qemu]:
        script.chmod(0o755)
    tarball = tmp_path / "Python-3.14.7.tar.xz"
    tarball.write_bytes(b"")
    calls = tmp_path / "calls"
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHON", "CI")}
    environment.update(CPYTHON_SOURCE=str(tarball), CALLS=str(calls), PATH=f"{tmp_path / 'bin'}:{os.environ['PATH']}")
    done = subprocess.run(
        ["sh", str(tmp_path / "tools" / "run.sh"), "test"], env=environment, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert calls.read_text() == "interpreters built while started: arm64 bullseye\n"
    sid = str(tmp_path / "tools" / ".." / "sid-root")
    assert pathlib.Path(f"{calls}.arm64").read_text() == f"arm64-root.sh {sid}\n"
    # The Debian 11 root without the unstable one, which it needs only for
    # the test packages that enter-root.sh has it copy later.
    assert pathlib.Path(f"{calls}.bullseye").read_text() == f"bullseye-root.sh [] {tarball}\n"
