"""Where one sleep's lateness arises, measured through the lateness probe
(bench/lateness_probe.cpp: the module's hybrid wait with the interpreter
released, timestamped on its way back). All timestamps are CLOCK_MONOTONIC
nanoseconds, the clock of time.monotonic_ns on Linux, so the caller's own
readings before and after the call sit on the same scale as the probe's.

Per call, with target = wait start + requested:
  call and release    caller's reading before the call -> wait start
  wait end            target -> the clock reading that ended the wait
  leaving the wait    that reading -> the wait function returned
  re-acquisition      the wait returned -> PyEval_RestoreThread returned
  return into Python  PyEval_RestoreThread returned -> caller's reading after
The five add up to the lateness the caller sees.

Beside it, at the long lengths, the floor of this machine: the same wait
spun whole by the probe (it never blocks, so it shows what a blocking wait
leaves behind), and a busy loop in Python that never releases the
interpreter, whose lateness is its last pass and the caller's reading."""

import sys
import threading
import time
from collections.abc import Callable

from progress import Progress
from stats import spread_over_rounds, summary

COMPONENTS = ("call and release", "wait end", "leaving the wait", "re-acquisition", "return into Python")
# Requested seconds and calls of the probe (and as many of tempolith.sleep,
# taken in turn with it so that both meet the same load).
REQUESTS: list[tuple[float, int]] = [(0.0001, 2000), (0.001, 1000), (0.01, 300), (0.1, 40)]
# The floor's lengths and calls of each of its two waits.
FLOOR_REQUESTS: list[tuple[float, int]] = [(0.01, 100), (0.1, 30)]
ROUNDS = 10
# One more run at 1 ms while another Python thread computes without pause.
CONTENDED_REQUEST = (0.001, 200)
PYTHON_BUSY_LOOP = "busy loop in Python"
SPUN_WHOLE = "the wait spun whole (probe)"


def label(seconds: float) -> str:
    return f"{seconds * 1e3:g} ms"


def components(before: int, readings: tuple[int, int, int, int], after: int, requested: int) -> dict[str, int]:
    """The parts, in ns, of one probe call between the caller's readings
    before and after it; readings is probe.last()."""
    wait_start, ending_reading, wait_end, reacquired = readings
    return {
        "call and release": wait_start - before,
        "wait end": ending_reading - (wait_start + requested),
        "leaving the wait": wait_end - ending_reading,
        "re-acquisition": reacquired - wait_end,
        "return into Python": after - reacquired,
        "total": after - before - requested,
    }


def decompose_calls(wait: Callable[[float], None], last: Callable[[], tuple], t: float,
                    count: int) -> dict[str, list[int]]:
    """The components and the total lateness, in ns, of count probe waits."""
    clock = time.monotonic_ns
    requested = round(t * 1e9)
    parts: dict[str, list[int]] = {name: [] for name in COMPONENTS + ("total",)}
    for _ in range(count):
        before = clock()
        wait(t)
        after = clock()
        for name, value in components(before, last(), after, requested).items():
            parts[name].append(value)
    return parts


def busy_loop_in_python(t: float) -> None:
    """Reads the clock until t seconds have passed, never releasing the
    interpreter."""
    clock = time.monotonic_ns
    end = clock() + round(t * 1e9)
    while clock() < end:
        pass


def lateness_of(sleep: Callable[[float], None], t: float, count: int) -> list[int]:
    clock = time.monotonic_ns
    requested = round(t * 1e9)
    lateness = []
    for _ in range(count):
        before = clock()
        sleep(t)
        lateness.append(clock() - before - requested)
    return lateness


def _in_rounds(label_text: str, count: int, progress: Progress,
               measure: Callable[[int], dict[str, list[int]]]) -> dict:
    """measure(share) in ROUNDS rounds of count calls in all: per series the
    summary of every call with the rounds' lowest and highest median."""
    rounds: dict[str, list[list[int]]] = {}
    for round_index in range(ROUNDS):
        progress.show(label_text, f"round {round_index + 1}/{ROUNDS}")
        share = count // ROUNDS + (1 if round_index < count % ROUNDS else 0)
        for name, samples in measure(share).items():
            rounds.setdefault(name, []).append(samples)
    return {name: spread_over_rounds(series) for name, series in rounds.items()}


def _with_busy_thread(run: Callable[[], dict]) -> dict:
    """run() while a second Python thread counts without pause."""
    running = [True]
    started = threading.Event()

    def compute() -> None:
        started.set()
        n = 0
        while running[0]:
            n += 1

    worker = threading.Thread(target=compute)
    worker.start()
    started.wait()
    try:
        return run()
    finally:
        running[0] = False
        worker.join()


def measure_decomposition(probe, tempolith, progress: Progress) -> dict:
    """{"quiet": {duration: {component or "total" or "tempolith.sleep": summary}},
    "busy thread": {duration: {...}}, "floor": {duration: {"busy loop in
    Python": summary, "the wait spun whole (probe)": {component: summary}}},
    "switch_interval_s": ..., "gil_enabled": ...}"""
    quiet: dict = {}
    for t, count in REQUESTS:
        quiet[label(t)] = _in_rounds(
            f"lateness decomposition at {label(t)}", count, progress,
            lambda share, t=t: decompose_calls(probe.sleep, probe.last, t, share)
            | {"tempolith.sleep": lateness_of(tempolith.sleep, t, share)})

    floor: dict = {}
    for t, count in FLOOR_REQUESTS:
        rows = _in_rounds(
            f"the floor at {label(t)}", count, progress,
            lambda share, t=t: {PYTHON_BUSY_LOOP: lateness_of(busy_loop_in_python, t, share)}
            | {f"{SPUN_WHOLE}: {name}": samples
               for name, samples in decompose_calls(probe.spin, probe.last, t, share).items()})
        spun = {name.removeprefix(f"{SPUN_WHOLE}: "): s for name, s in rows.items() if name.startswith(SPUN_WHOLE)}
        floor[label(t)] = {PYTHON_BUSY_LOOP: rows[PYTHON_BUSY_LOOP], SPUN_WHOLE: spun}

    t, count = CONTENDED_REQUEST
    progress.show(f"lateness decomposition at {label(t)} beside a busy Python thread")
    contended = _with_busy_thread(
        lambda: {name: summary(samples) for name, samples in decompose_calls(probe.sleep, probe.last, t, count).items()}
        | {"tempolith.sleep": summary(lateness_of(tempolith.sleep, t, count))}
    )
    return {
        "quiet": quiet,
        "busy thread": {label(t): contended},
        "floor": floor,
        "switch_interval_s": sys.getswitchinterval(),
        "gil_enabled": getattr(sys, "_is_gil_enabled", lambda: True)(),
    }
