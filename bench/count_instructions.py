"""Instructions per call under callgrind, which counts the same whatever the
machine's load: each case runs COUNT and then 2 * COUNT times in a counted
region of its own, after a warm-up, and the difference of the two counts
over COUNT is one call's instructions without the region's own edges.

The loop cases count a whole pass of a Python for loop calling the
statement (the empty loop beside them); the path cases count from the
clock reading that ended a probe wait to the caller's next call, the path
that a long wait finds cold (leaving the wait, re-acquisition, the return
into Python and the call that ends the region).

usage: count_instructions.py BUILD_DIR     (under valgrind --tool=callgrind
                                            --collect-atstart=no)
As a module: measure_instructions(build, interpreter) runs it so."""

import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

COUNT = 2000
PATH_COUNT = 20
LOOP_CASES = {
    "getTime()": "clock.getTime()",
    "time.perf_counter()": "time.perf_counter()",
    "tempolith.sleep(0)": "tempolith.sleep(0)",
    "empty loop": "pass",
}
# The requested seconds of the waits before each path.
PATH_CASES = {"the path after a 1 ms wait": 0.001, "the path after a 10 ms wait": 0.01}
CASES = list(LOOP_CASES) + list(PATH_CASES)


def per_call(first: int, second: int, count: int) -> float:
    """One call's instructions from the counts of count and 2 * count calls."""
    return (second - first) / count


def instructions_in(dump: str) -> int:
    """The instructions (Ir) of one callgrind dump."""
    found = re.search(r"^(?:summary|totals):\s*(\d+)", dump, re.MULTILINE)
    if found is None:
        raise ValueError("no summary line in the callgrind dump")
    return int(found.group(1))


def _run_cases(build: Path) -> None:
    """Under callgrind: two counted regions per case, each dumped."""
    sys.path.insert(0, str(build))
    import lateness_probe
    import tempolith

    namespace = {"clock": tempolith.MonotonicClock(), "time": time, "tempolith": tempolith}
    for name in LOOP_CASES:
        exec(f"def loop(n):\n    for _ in range(n):\n        {LOOP_CASES[name]}\n", namespace)  # noqa: S102
        loop = namespace["loop"]
        loop(COUNT)  # warm-up: the interpreter's specialisation settles
        for n in (COUNT, 2 * COUNT):
            lateness_probe.toggle_collect()
            loop(n)
            lateness_probe.toggle_collect()
            lateness_probe.dump_stats()
    toggle = lateness_probe.toggle_collect
    for t in PATH_CASES.values():
        for n in (PATH_COUNT // 2, PATH_COUNT, 2 * PATH_COUNT):
            for _ in range(n):
                lateness_probe.counted_sleep(t)
                toggle()
            lateness_probe.dump_stats()


def measure_instructions(build: Path, interpreter: str) -> dict:
    """{case: instructions per call}, or {"skipped": why} where callgrind
    cannot run."""
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        return {"skipped": "valgrind is not installed"}
    with tempfile.TemporaryDirectory() as folder:
        base = Path(folder) / "callgrind.out"
        command = [valgrind, "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={base}",
                   interpreter, __file__, str(build)]
        ran = subprocess.run(command, capture_output=True, text=True)
        if ran.returncode != 0:
            return {"skipped": f"callgrind run failed ({ran.returncode}): {ran.stderr.strip()[-300:]}"}
        dumps = sorted(Path(folder).glob("callgrind.out.*"), key=lambda p: int(p.suffix[1:]))
        counts = [instructions_in(p.read_text()) for p in dumps]
    # Each path case's first dump is its warm-up.
    warm_ups = [len(LOOP_CASES) * 2 + 3 * i for i in range(len(PATH_CASES))]
    counts = [c for i, c in enumerate(counts) if i not in warm_ups]
    if len(counts) != 2 * len(CASES):
        return {"skipped": f"callgrind wrote {len(counts)} dumps past the warm-ups, not {2 * len(CASES)}"}
    sizes = [COUNT] * len(LOOP_CASES) + [PATH_COUNT] * len(PATH_CASES)
    figures = {name: per_call(counts[2 * i], counts[2 * i + 1], size) for i, (name, size) in
               enumerate(zip(CASES, sizes))}
    return {"per_call": figures, "valgrind": subprocess.run([valgrind, "--version"], capture_output=True,
                                                            text=True).stdout.strip()}


if __name__ == "__main__":
    _run_cases(Path(sys.argv[1]))
