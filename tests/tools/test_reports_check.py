"""The ThreadSanitizer build's report check (tests/tsan/reports_check.cmake),
with commands that write their logs as ThreadSanitizer does: a run passes
only where its command succeeds and leaves no report, whoever's code the
report is in; the deliberate race passes only where the check finds its
report in this project's code; reports of an earlier run do not count."""

import pathlib
import shutil
import subprocess
import sys

import pytest

from test_tsan_reports import INTERPRETER_FRAMES, INTERPRETER_ONLY, MODULE_SOURCE, race

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tests" / "tsan" / "reports_check.cmake"
CMAKE = shutil.which("cmake")

pytestmark = pytest.mark.skipif(
    not (ROOT / "tools" / "tsan_reports.py").is_file() or CMAKE is None,
    reason="the development tools or cmake are not at hand",
)

OURS = race(MODULE_SOURCE, INTERPRETER_FRAMES)

# (expected outcome, report the command writes, the command's status, the check's status)
CASES = {
    "clean run": ("none", None, 0, 0),
    "a report in the module": ("none", OURS, 0, 1),
    "a report wholly in the interpreter": ("none", INTERPRETER_ONLY, 0, 1),
    "failing tests without a report": ("none", None, 3, 1),
    "the race caught": ("caught", OURS, 0, 0),
    "the race caught, its program failing": ("caught", OURS, 1, 0),
    "the race missed": ("caught", None, 0, 1),
    "only the interpreter's report": ("caught", INTERPRETER_ONLY, 0, 1),
}


def check(tmp_path, expect, report, status):
    reports = tmp_path / "reports"
    # What the command does: write its report into the folder, as
    # ThreadSanitizer's log_path makes it do, and end with its status; its
    # semicolons reach it.
    program = 'if [ "$2" != none ]; then printf "%s\\n" "$2" > "$1/report.4242"; fi; exit "$3"'
    text = (report or "none").replace("{root}", str(ROOT))
    return subprocess.run(
        [
            CMAKE,
            f"-DDRIVER_PYTHON={sys.executable}",
            f"-DSOURCE={ROOT}",
            f"-DREPORTS={reports}",
            f"-DEXPECT={expect}",
            "-P",
            str(SCRIPT),
            "sh",
            "-c",
            program,
            "sh",
            str(reports),
            text,
            str(status),
        ],
        capture_output=True,
        text=True,
        timeout=60,
    )


@pytest.mark.parametrize(("expect", "report", "status", "outcome"), CASES.values(), ids=CASES.keys())
def test_the_run_passes_only_as_expected(tmp_path, expect, report, status, outcome):
    done = check(tmp_path, expect, report, status)
    assert done.returncode == outcome, done.stdout + done.stderr
    if expect == "caught":
        said = "was caught" if outcome == 0 else "missed the deliberate race"
        assert said in done.stdout + done.stderr


def test_an_earlier_runs_reports_do_not_count(tmp_path):
    earlier = tmp_path / "reports"
    earlier.mkdir()
    (earlier / "report.1").write_text(OURS.replace("{root}", str(ROOT)) + "\n")
    done = check(tmp_path, "none", None, 0)
    assert done.returncode == 0, done.stdout + done.stderr
    assert not (earlier / "report.1").exists()
