"""The tasks' workflow helper (tools/shell-helpers.sh, `workflow`) against a
stub cmake: a workflow that passes shows CTest's lines from its test step
on and the summary of each pytest run that CTest ran, not the build's
output; one that fails shows its whole output and fails the task."""

import os
import pathlib
import subprocess

import pytest

HELPERS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "shell-helpers.sh"

pytestmark = pytest.mark.skipif(not HELPERS.is_file(), reason="the development tools are not in the sdist")

# Writes what `cmake --workflow` writes, and CTest's log of the test output,
# and ends with STATUS.
FAKE_CMAKE = """#!/bin/sh
dir=$PWD/build/$3
mkdir -p "$dir/Testing/Temporary"
printf '%s\\n' "pytest collected" "963 passed, 32 skipped in 59.40s" "23 passed, 972 deselected in 27.08s" \\
    > "$dir/Testing/Temporary/LastTest.log"
printf '%s\\n' "Executing workflow step 2 of 3: build preset \\"$3\\"" "[1/2] Building the module" \\
    "Executing workflow step 3 of 3: test preset \\"$3\\"" "Test project $dir" "100% tests passed"
exit "$STATUS"
"""


def run_workflow(tmp_path, status):
    stubs = tmp_path / "bin"
    stubs.mkdir()
    (stubs / "cmake").write_text(FAKE_CMAKE)
    (stubs / "cmake").chmod(0o755)
    environment = {**os.environ, "PATH": f"{stubs}:{os.environ['PATH']}", "STATUS": str(status)}
    script = f'TOOL=test && . "{HELPERS}" && workflow release && echo "after the workflow"'
    return subprocess.run(
        ["sh", "-c", script], cwd=tmp_path, env=environment, capture_output=True, text=True, timeout=60
    )


def test_a_passing_workflow_shows_its_tests_and_the_pytest_summaries(tmp_path):
    done = run_workflow(tmp_path, 0)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == [
        'Executing workflow step 3 of 3: test preset "release"',
        f"Test project {tmp_path}/build/release",
        "100% tests passed",
        "963 passed, 32 skipped in 59.40s",
        "23 passed, 972 deselected in 27.08s",
        "after the workflow",
    ]
    assert "Building the module" in (tmp_path / "build" / "release.workflow.log").read_text()


def test_a_failing_workflow_shows_all_of_its_output_and_fails(tmp_path):
    done = run_workflow(tmp_path, 1)
    assert done.returncode == 1
    assert "[1/2] Building the module" in done.stdout
    assert "100% tests passed" in done.stdout
    assert "after the workflow" not in done.stdout
