"""Where one sleep's lateness arises, measured through the lateness probe
(bench/lateness_probe.cpp: the module's accurate_sleep with the interpreter
released, timestamped on its way back). All timestamps are CLOCK_MONOTONIC
nanoseconds, the clock of time.monotonic_ns on Linux, so the caller's own
readings before and after the call sit on the same scale as the probe's.

Per call, with target = wait start + requested:
  call and release    caller's reading before the call -> wait start
  wait end            target -> accurate_sleep returned
  re-acquisition      accurate_sleep returned -> PyEval_RestoreThread returned
  return into Python  PyEval_RestoreThread returned -> caller's reading after
The four add up to the lateness the caller sees."""

import sys
import threading
import time
from collections.abc import Callable

from progress import Progress
from stats import summary

COMPONENTS = ("call and release", "wait end", "re-acquisition", "return into Python")
# Requested seconds and calls of the probe (and as many of tempolith.sleep,
# taken in turn with it so that both meet the same load).
REQUESTS: list[tuple[float, int]] = [(0.0001, 2000), (0.001, 1000), (0.01, 300)]
ROUNDS = 10
# One more run at 1 ms while another Python thread computes without pause.
CONTENDED_REQUEST = (0.001, 200)


def label(seconds: float) -> str:
    return f"{seconds * 1e3:g} ms"


def decompose_calls(probe, t: float, count: int) -> dict[str, list[int]]:
    """The components and the total lateness, in ns, of count probe sleeps."""
    clock = time.monotonic_ns
    sleep = probe.sleep
    requested = round(t * 1e9)
    parts: dict[str, list[int]] = {name: [] for name in COMPONENTS + ("total",)}
    for _ in range(count):
        before = clock()
        sleep(t)
        after = clock()
        wait_start, wait_end, reacquired = probe.last()
        parts["call and release"].append(wait_start - before)
        parts["wait end"].append(wait_end - (wait_start + requested))
        parts["re-acquisition"].append(reacquired - wait_end)
        parts["return into Python"].append(after - reacquired)
        parts["total"].append(after - before - requested)
    return parts


def lateness_of(sleep: Callable[[float], None], t: float, count: int) -> list[int]:
    clock = time.monotonic_ns
    requested = round(t * 1e9)
    lateness = []
    for _ in range(count):
        before = clock()
        sleep(t)
        lateness.append(clock() - before - requested)
    return lateness


def _summaries(parts: dict[str, list[int]]) -> dict:
    return {name: summary(samples) for name, samples in parts.items()}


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
    "busy thread": {duration: {...}}, "switch_interval_s": ...}"""
    quiet: dict = {}
    for t, count in REQUESTS:
        parts: dict[str, list[int]] = {name: [] for name in COMPONENTS + ("total",)}
        alongside: list[int] = []
        for round_index in range(ROUNDS):
            progress.show(f"lateness decomposition at {label(t)}", f"round {round_index + 1}/{ROUNDS}")
            share = count // ROUNDS + (1 if round_index < count % ROUNDS else 0)
            for name, samples in decompose_calls(probe, t, share).items():
                parts[name] += samples
            alongside += lateness_of(tempolith.sleep, t, share)
        quiet[label(t)] = _summaries(parts) | {"tempolith.sleep": summary(alongside)}

    t, count = CONTENDED_REQUEST
    progress.show(f"lateness decomposition at {label(t)} beside a busy Python thread")
    contended = _with_busy_thread(
        lambda: _summaries(decompose_calls(probe, t, count))
        | {"tempolith.sleep": summary(lateness_of(tempolith.sleep, t, count))}
    )
    return {
        "quiet": quiet,
        "busy thread": {label(t): contended},
        "switch_interval_s": sys.getswitchinterval(),
        "gil_enabled": getattr(sys, "_is_gil_enabled", lambda: True)(),
    }
