"""Deadlines under load: a 1 kHz loop on absolute deadlines (deadline k is
start + k ms; the loop sleeps until it, and a wake's lateness is its clock
reading past the deadline) with each sleeper, in four conditions: the idle
machine; stress-ng on every processor; that load with the timing thread at
SCHED_FIFO; and that with mlockall as well. A wake more than 100 µs late
misses its deadline. Each round runs every condition once (stress-ng starts
after the idle windows and stops at the end of the round), so that the
conditions meet the same host; the spread over the rounds stands beside
every figure, with the machine's load in each window.

Alone (the module built in BUILD_DIR, the figures into OUT_JSON, the tables
on standard output):
usage: measure_deadlines.py BUILD_DIR OUT_JSON [--seconds S] [--rounds N]"""

import argparse
import contextlib
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import time
from collections.abc import Callable, Iterator
from pathlib import Path

from progress import Progress
from sleepers import SLACK_SLEEPER, on_sleeping_thread
from stats import percentile

SLEEPERS = ("tempolith.sleep", SLACK_SLEEPER, "Python hybrid")
IDLE = "idle"
LOADED = "stress-ng"
FIFO = "stress-ng, SCHED_FIFO"
FIFO_LOCKED = "stress-ng, SCHED_FIFO, mlockall"
CONDITIONS = (IDLE, LOADED, FIFO, FIFO_LOCKED)
PERIOD_NS = 1_000_000
MISSED_NS = 100_000
FIFO_PRIORITY = 50
MCL_CURRENT, MCL_FUTURE = 1, 2
SECONDS = 10.0
ROUNDS = 3
# stress-ng's workers take a moment to start on every processor.
STRESS_SETTLE_S = 1.0
PERCENTILES = {"p50": 0.5, "p99": 0.99, "p99.9": 0.999}
RT_LIMITS = ("sched_rt_runtime_us", "sched_rt_period_us")


@contextlib.contextmanager
def real_time_priority() -> Iterator[None]:
    """The calling thread at SCHED_FIFO for the block (pid 0 is the calling
    thread), its own policy back after; PermissionError where refused."""
    policy, parameters = os.sched_getscheduler(0), os.sched_getparam(0)
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(FIFO_PRIORITY))
    try:
        yield
    finally:
        os.sched_setscheduler(0, policy, parameters)


@contextlib.contextmanager
def memory_locked() -> Iterator[None]:
    """Every page of the process locked in memory for the block, and those
    it maps meanwhile; OSError where refused."""
    try:
        import ctypes
    except ImportError as error:
        raise OSError(f"mlockall needs ctypes: {error}") from None
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.mlockall(MCL_CURRENT | MCL_FUTURE) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"mlockall: {os.strerror(error)}")
    try:
        yield
    finally:
        libc.munlockall()


SETTINGS = {FIFO: (real_time_priority,), FIFO_LOCKED: (real_time_priority, memory_locked)}


@contextlib.contextmanager
def stress_ng(seconds_at_most: float) -> Iterator[str]:
    """stress-ng --cpu 0 (a worker on every processor) for the block, in a
    process group of its own that is stopped whole after it; its own timeout
    ends it too, should this process die first. Yields its command line."""
    program = shutil.which("stress-ng")
    if program is None:
        raise FileNotFoundError("stress-ng is not on the PATH")
    command = [program, "--cpu", "0", "--timeout", f"{math.ceil(seconds_at_most)}s", "--quiet"]
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(STRESS_SETTLE_S)
        if process.poll() is not None:
            raise RuntimeError(f"stress-ng ended at once, status {process.returncode}")
        yield " ".join(["stress-ng", *command[1:3]])
    finally:
        _stop_group(process)


def _stop_group(process: subprocess.Popen) -> None:
    """SIGTERM to the group, SIGKILL to what is left of it after 5 s."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def _busy_jiffies() -> tuple[int, int]:
    """(busy, total) time of all processors so far, from /proc/stat."""
    with open("/proc/stat") as stat:
        # user nice system idle iowait irq softirq steal; the guest times
        # after them are counted in user and nice already.
        fields = [int(field) for field in stat.readline().split()[1:9]]
    idle = fields[3] + fields[4]
    return sum(fields) - idle, sum(fields)


def deadline_loop(sleep: Callable[[float], None], seconds: float) -> list[int]:
    """Each wake's lateness past its deadline, in ns. A deadline that has
    passed when the loop gets to it is not slept for: a stall then shows as
    a run of late wakes, as the deadlines it overran."""
    clock = time.monotonic_ns
    lateness = [0] * round(seconds * 1e9 / PERIOD_NS)
    start = clock()
    for step in range(len(lateness)):
        deadline = start + (step + 1) * PERIOD_NS
        remaining = deadline - clock()
        if remaining > 0:
            sleep(remaining / 1e9)
        lateness[step] = clock() - deadline
    return lateness


def _figures(lateness: list[int]) -> dict[str, int]:
    ordered = sorted(lateness)
    return {label: percentile(ordered, fraction) for label, fraction in PERCENTILES.items()} | {"max": ordered[-1]}


def _window(name: str, sleep: Callable[[float], None], seconds: float) -> dict:
    """One run of the loop: its lateness figures and the machine's load."""
    busy_before, total_before = _busy_jiffies()
    with on_sleeping_thread(name):
        lateness = deadline_loop(sleep, seconds)
    busy_after, total_after = _busy_jiffies()
    return {
        **_figures(lateness),
        "missed": sum(1 for late in lateness if late > MISSED_NS),
        "load": round(os.getloadavg()[0], 2),
        "busy": round((busy_after - busy_before) / max(1, total_after - total_before), 3),
        "samples": lateness,
    }


def _measure_condition(condition: str, sleepers: dict, seconds: float, windows: dict, refused: dict,
                       progress: Progress, where: str) -> None:
    """One window per sleeper in `condition`, added to windows[condition];
    a setting that is refused is noted in `refused` and the condition left
    out."""
    if condition in refused:
        return
    for name, sleep in sleepers.items():
        progress.show(f"1 kHz deadlines, {where}: {condition}", name)
        with contextlib.ExitStack() as settings:
            try:
                for setting in SETTINGS.get(condition, ()):
                    settings.enter_context(setting())
            except OSError as error:
                refused[condition] = f"{type(error).__name__}: {error}"
                return
            windows[condition].setdefault(name, []).append(_window(name, sleep, seconds))


def _pooled(rounds: list[dict]) -> dict:
    """The percentiles over every wake of every round, the rounds' own
    figures beside them, without their samples."""
    return _figures([late for window in rounds for late in window.pop("samples")]) | {"rounds": rounds}


def _rt_limits() -> dict[str, int | None]:
    limits = {}
    for name in RT_LIMITS:
        try:
            limits[name] = int(Path("/proc/sys/kernel", name).read_text())
        except (OSError, ValueError):
            limits[name] = None
    return limits


def measure_deadlines(sleepers: dict[str, Callable[[float], None]], progress: Progress, seconds: float = SECONDS,
                      rounds: int = ROUNDS) -> dict:
    """{"seconds", "rounds", "period_ns", "missed_ns", "fifo_priority",
    "stress", "refused": {condition: why}, "rt_limits",
    "conditions": {condition: {sleeper: {"p50", "p99", "p99.9", "max" (ns,
    over all rounds), "rounds": [per round the same with "missed", "load"
    (1-minute load average at the window's end) and "busy" (share of all
    processors' time that was busy during the window)]}}}}"""
    windows: dict[str, dict] = {condition: {} for condition in CONDITIONS}
    refused: dict[str, str] = {}
    stress = None
    for index in range(rounds):
        where = f"round {index + 1} of {rounds}"
        _measure_condition(IDLE, sleepers, seconds, windows, refused, progress, where)
        if LOADED in refused:
            continue
        with contextlib.ExitStack() as load:
            try:
                # The loaded conditions' windows, with a margin for each.
                stress = load.enter_context(stress_ng((len(CONDITIONS) - 1) * len(sleepers) * (seconds + 2) + 30))
            except (OSError, RuntimeError) as error:
                for condition in CONDITIONS[1:]:
                    refused.setdefault(condition, f"no load: {error}")
                continue
            for condition in CONDITIONS[1:]:
                _measure_condition(condition, sleepers, seconds, windows, refused, progress, where)
    return {
        "seconds": seconds,
        "rounds": rounds,
        "period_ns": PERIOD_NS,
        "missed_ns": MISSED_NS,
        "fifo_priority": FIFO_PRIORITY,
        "stress": stress,
        "refused": refused,
        "rt_limits": _rt_limits(),
        "conditions": {
            condition: {name: _pooled(runs) for name, runs in by_sleeper.items()}
            for condition, by_sleeper in windows.items()
            if by_sleeper
        },
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", type=Path, help="the build folder of the module")
    parser.add_argument("out", type=Path, help="where the figures go, as JSON")
    parser.add_argument("--seconds", type=float, default=SECONDS, help="each window's length")
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    arguments = parser.parse_args()
    sys.path.insert(0, str(arguments.build))
    import tempolith

    import machine
    import report_markdown
    import targets
    from sleepers import sleepers

    description = machine.describe()
    every_sleeper = sleepers(tempolith)
    progress = Progress()
    deadlines = measure_deadlines({name: every_sleeper[name] for name in SLEEPERS if name in every_sleeper},
                                  progress, arguments.seconds, arguments.rounds)
    progress.done()
    description["load average at end"] = machine.load_average()
    run = {"machine": description, "deadlines": deadlines, "targets": targets.check_deadlines(deadlines)}
    arguments.out.write_text(json.dumps(run, indent=1) + "\n")
    print("\n".join(report_markdown.deadlines_alone(run)))
    print(f"written: {arguments.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
