"""The check of the ThreadSanitizer logs (tools/tsan_reports.py) on logs
written as ThreadSanitizer writes them: a report with a frame in this
project's code fails with status 1, reports wholly in the interpreter with
status 2, and no log passes."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tools" / "tsan_reports.py"
MODULE = "tempolith.cpython-314t-x86_64-linux-gnu.so"
# The interpreter's build folder has "tempolith" in its name, but is no
# source of this project.
INTERPRETER_SOURCE = "/var/tmp/tempolith-cpython-python3.14t-tsan"

pytestmark = pytest.mark.skipif(not SCRIPT.is_file(), reason="the development tools are not at hand")


def frame(number, function, where, binary):
    return f"    #{number} {function} {where} ({binary}+0x{0x1f0 + number:x}) (BuildId: 6366086e38cb25db)"


def race(first, previous):
    """A data race report whose two stacks are the frame lists given."""
    return "\n".join(
        [
            "==================",
            "WARNING: ThreadSanitizer: data race (pid=4242)",
            "  Write of size 8 at 0x7f0000001000 by thread T2:",
            *first,
            "",
            "  Previous read of size 8 at 0x7f0000001000 by thread T1:",
            *previous,
            "",
            "SUMMARY: ThreadSanitizer: data race in somewhere",
            "==================",
        ]
    )


INTERPRETER_FRAMES = [
    frame(0, "type_modified_unlocked", f"{INTERPRETER_SOURCE}/Objects/typeobject.c:1104", "python3.14t"),
    frame(1, "thread_run", f"{INTERPRETER_SOURCE}/./Modules/_threadmodule.c:359", "python3.14t"),
]
MODULE_UNSYMBOLIZED = [frame(0, "<null>", "<null>", MODULE), *INTERPRETER_FRAMES]
MODULE_SOURCE = [frame(0, "tempolith::Clock::add", "{root}/clocks/clock.cpp:88", "libsomething.so"), *INTERPRETER_FRAMES]
INTERPRETER_ONLY = race(INTERPRETER_FRAMES, INTERPRETER_FRAMES)
OUT_OF_MEMORY = "\n".join(
    [
        "==4242==ERROR: ThreadSanitizer: out of memory: allocator is trying to allocate 0x7270e01 bytes",
        *MODULE_UNSYMBOLIZED,
        "SUMMARY: ThreadSanitizer: out-of-memory (python3.14t+0xe9ea4)",
    ]
)

# (logs by file name, exit status, reports with this project's code, reports without)
CASES = {
    "no logs": ({}, 0, 0, 0),
    "module frame, unsymbolized": ({"report.1": race(MODULE_UNSYMBOLIZED, INTERPRETER_FRAMES)}, 1, 1, 0),
    "project source file": ({"report.1": race(MODULE_SOURCE, INTERPRETER_FRAMES)}, 1, 1, 0),
    "only the previous access in the module": ({"report.1": race(INTERPRETER_FRAMES, MODULE_UNSYMBOLIZED)}, 1, 1, 0),
    "interpreter only": ({"report.1": INTERPRETER_ONLY}, 2, 0, 1),
    "two reports in one log": ({"report.1": INTERPRETER_ONLY + "\n" + race(MODULE_SOURCE, MODULE_SOURCE)}, 1, 1, 1),
    "a child's log beside the parent's": (
        {"report.1": INTERPRETER_ONLY, "report.2": race(MODULE_UNSYMBOLIZED, MODULE_UNSYMBOLIZED)},
        1,
        1,
        1,
    ),
    "not a race": ({"report.1": OUT_OF_MEMORY}, 1, 1, 0),
    "cut off before its summary": ({"report.1": race(MODULE_UNSYMBOLIZED, [])[:-80]}, 1, 1, 0),
    "unrecognised text": ({"report.1": "==4242==WARNING: invalid path to external symbolizer!\n"}, 2, 0, 1),
}


@pytest.mark.parametrize(("logs", "status", "ours", "not_ours"), CASES.values(), ids=CASES.keys())
def test_reports_are_told_apart(tmp_path, logs, status, ours, not_ours):
    folder = tmp_path / "reports"
    folder.mkdir()
    for name, text in logs.items():
        (folder / name).write_text(text.replace("{root}", str(ROOT)) + "\n")
    done = subprocess.run(
        [sys.executable, str(SCRIPT), str(folder), str(ROOT), str(ROOT / "build" / MODULE)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == status, done.stdout + done.stderr
    assert done.stdout.count("with a frame in this project's code") == ours
    assert done.stdout.count("with no frame in this project's code") == not_ours
    if status:
        assert f"{ours + not_ours} ThreadSanitizer report(s)" in done.stdout
        # Every report is shown whole.
        for text in logs.values():
            for line in text.replace("{root}", str(ROOT)).splitlines():
                if line.startswith("    #"):
                    assert line in done.stdout
    else:
        assert done.stdout == ""
