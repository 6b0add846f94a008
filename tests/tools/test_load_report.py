"""The load check's report (tools/load_report.py) on round folders written as
tools/test-under-load.sh writes them: each test that failed is listed once
with every step and round it failed in, a step that failed naming no test
is listed by itself, and only a clean set of rounds passes."""

import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "load_report.py"

pytestmark = pytest.mark.skipif(not SCRIPT.is_file(), reason="the development tools are not at hand")

PASSED = ("..........                                      [100%]\n10 passed in 3.21s\n", 0)
PYTEST_FAILURE = (
    "..F..\n"
    "FAILED tests/python/test_sleep.py::test_wait[sleep-0.00015] - assert 0 > 0\n"
    "PARALLEL FAILED tests/python/test_readme.py::test_block[Handling refusals on a shared Clock]\n"
    "ERROR tests/python/test_refleaks.py::test_no_leaks - Failed: Timeout (>120.0s) from pytest-timeout.\n"
    "2 failed, 3 passed, 1 error in 2.00s\n",
    1,
)
GTEST_FAILURE = (
    "[  FAILED  ] AccessFlag.ThreadsTakeTurns (12 ms)\n"
    "[==========] 40 tests ran.\n"
    "[  FAILED  ] 1 test, listed below:\n"
    "[  FAILED  ] AccessFlag.ThreadsTakeTurns\n",
    1,
)
RANDOM_FAILURE = ("asan (30 s): FAILED with seed 1234\n- a step raised\n", 1)
UNNAMED_FAILURE = ("hardening.sh: a report in the module\n", 1)


def write_rounds(folder, rounds):
    for number, steps in enumerate(rounds, start=1):
        round_folder = folder / str(number)
        round_folder.mkdir()
        for step, (log, status) in steps.items():
            (round_folder / f"{step}.log").write_text(log)
            (round_folder / f"{step}.status").write_text(f"{status}\n")


def run_report(folder):
    done = subprocess.run([sys.executable, SCRIPT, folder], capture_output=True, text=True, check=False)
    assert done.stderr == ""
    return done.returncode, done.stdout.splitlines()


@pytest.mark.parametrize(
    "rounds, status, expected",
    [
        ([{"tsan": PASSED, "asan": PASSED}, {"tsan": PASSED, "asan": PASSED}], 0, ["nothing failed"]),
        (
            [{"tsan": PYTEST_FAILURE, "asan": PASSED}, {"tsan": PASSED, "asan": PYTEST_FAILURE}],
            1,
            [
                "failed at least once:",
                "  tests/python/test_readme.py::test_block[Handling refusals on a shared Clock]:"
                " in 2 of 2 rounds; tsan (round 1), asan (round 2)",
                "  tests/python/test_refleaks.py::test_no_leaks: in 2 of 2 rounds; tsan (round 1), asan (round 2)",
                "  tests/python/test_sleep.py::test_wait[sleep-0.00015]:"
                " in 2 of 2 rounds; tsan (round 1), asan (round 2)",
            ],
        ),
        (
            [{"g++-13": GTEST_FAILURE, "random": RANDOM_FAILURE}],
            1,
            [
                "failed at least once:",
                "  AccessFlag.ThreadsTakeTurns: in 1 of 1 rounds; g++-13 (round 1)",
                "  randomized run on asan (seed 1234): in 1 of 1 rounds; random (round 1)",
            ],
        ),
    ],
    ids=["clean", "pytest failures in two steps", "native and randomized failures"],
)
def test_lists_each_failed_test_once_with_where_it_failed(tmp_path, rounds, status, expected):
    write_rounds(tmp_path, rounds)
    returncode, lines = run_report(tmp_path)
    assert returncode == status
    assert lines[1:] == expected


def test_a_step_that_failed_naming_no_test_is_listed(tmp_path):
    write_rounds(tmp_path, [{"tsan": UNNAMED_FAILURE, "asan": PASSED}, {"tsan": PASSED, "asan": PASSED}])
    returncode, lines = run_report(tmp_path)
    assert returncode == 1
    assert lines == [
        "load check: 2 rounds of 2 steps (asan tsan)",
        f"step tsan failed in round 1 (status 1) naming no test: see {tmp_path / '1' / 'tsan.log'}",
    ]
