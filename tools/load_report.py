"""The report of the load check (tools/test-under-load.sh): every test that
failed in at least one round, with the steps and rounds it failed in, and
the steps that failed without naming a test.

    python3 tools/load_report.py DIR

DIR holds a folder per round (1, 2, ...), each with STEP.log and
STEP.status for every step. The status is 1 where anything failed."""

import pathlib
import re
import sys
from collections import defaultdict

# pytest's short summary (pytest-run-parallel's too), GoogleTest's list of
# failed tests, the randomized run's verdict.
FAILURES = [
    re.compile(r"^(?:PARALLEL )?(?:FAILED|ERROR) (?P<name>.+?)(?: - .*)?$"),
    re.compile(r"^\[  FAILED  \] (?P<name>\w[\w/]*\.\w[\w/]*)"),
    re.compile(r"^(?P<name>\S+) \(\d+ s\): FAILED with seed (?P<seed>\d+)$"),
]


def failures_in(log):
    """The names of what failed in one step's log, each once, in order."""
    names = {}
    for line in log.splitlines():
        for pattern in FAILURES:
            if found := pattern.match(line):
                name = found["name"]
                if "seed" in pattern.groupindex:
                    name = f"randomized run on {name} (seed {found['seed']})"
                names[name] = None
                break
    return list(names)


def report(folder):
    """(the report's text, whether anything failed)."""
    rounds = sorted((p for p in folder.iterdir() if p.is_dir() and p.name.isdigit()), key=lambda p: int(p.name))
    failed = defaultdict(list)  # name -> [(step, round)]
    unnamed = []  # (step, round, status, log path)
    steps = set()
    for round_folder in rounds:
        for status_file in sorted(round_folder.glob("*.status")):
            step = status_file.name.removesuffix(".status")
            steps.add(step)
            status = int(status_file.read_text().strip() or 1)
            log = status_file.with_suffix(".log")
            names = failures_in(log.read_text(errors="replace")) if log.is_file() else []
            for name in names:
                failed[name].append((step, round_folder.name))
            if status != 0 and not names:
                unnamed.append((step, round_folder.name, status, log))
    lines = [f"load check: {len(rounds)} rounds of {len(steps)} steps ({' '.join(sorted(steps))})"]
    if failed:
        lines.append("failed at least once:")
        for name, where in sorted(failed.items()):
            in_rounds = len({r for _, r in where})
            runs = ", ".join(f"{step} (round {r})" for step, r in where)
            lines.append(f"  {name}: in {in_rounds} of {len(rounds)} rounds; {runs}")
    for step, round_name, status, log in unnamed:
        lines.append(f"step {step} failed in round {round_name} (status {status}) naming no test: see {log}")
    if not failed and not unnamed:
        lines.append("nothing failed")
    return "\n".join(lines), bool(failed or unnamed)


def main():
    text, anything_failed = report(pathlib.Path(sys.argv[1]))
    print(text)
    return 1 if anything_failed else 0


if __name__ == "__main__":
    sys.exit(main())
