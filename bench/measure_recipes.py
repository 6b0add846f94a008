"""The figures that the recipes state: how far a naive sleep(PERIOD) loop
drifts against one on absolute deadlines (examples/periodic_loop.py), and
how late a wait comes back that sleeps until 50 µs before its deadline
and spins in Python for the rest (examples/hybrid_sleep.py), each beside
tempolith.sleep alone, in rounds."""

import time
from collections.abc import Callable

from progress import Progress
from stats import spread_over_rounds

PERIOD_NS = 1_000_000  # 1 kHz
STEPS = 1000
DRIFT_ROUNDS = 5
SPIN_NS = 50_000  # as examples/hybrid_sleep.py
# Requested ns and waits per round of the sleep-then-spin figures.
SPIN_REQUESTS = [(1_000_000, 200), (10_000_000, 30), (16_700_000, 20)]
SPIN_ROUNDS = 10


def naive_drift(sleep: Callable[[float], None], steps: int) -> int:
    """ns past steps periods that a loop of sleep(PERIOD) took."""
    clock = time.perf_counter_ns
    start = clock()
    for _ in range(steps):
        sleep(PERIOD_NS / 1e9)
    return clock() - start - steps * PERIOD_NS


def deadline_drift(sleep: Callable[[float], None], steps: int) -> int:
    """The same loop sleeping to absolute deadlines from the start."""
    clock = time.perf_counter_ns
    start = clock()
    for step in range(1, steps + 1):
        sleep((start + step * PERIOD_NS - clock()) / 1e9)
    return clock() - start - steps * PERIOD_NS


def sleep_until(tempolith, deadline: int) -> None:
    tempolith.sleep((deadline - time.perf_counter_ns()) / 1e9)


def spin_until(tempolith, deadline: int) -> None:
    tempolith.sleep((deadline - SPIN_NS - time.perf_counter_ns()) / 1e9)
    while time.perf_counter_ns() < deadline:
        pass


def _lateness(wait: Callable[[int], None], period: int, count: int) -> list[int]:
    clock = time.perf_counter_ns
    late = []
    for _ in range(count):
        deadline = clock() + period
        wait(deadline)
        late.append(clock() - deadline)
    return late


def measure_recipe_figures(tempolith, progress: Progress) -> dict:
    """{"drift": {loop: [ns per round]}, "steps", "period_ns",
    "sleep then spin": {requested: {wait: summary with the rounds}}}"""
    loops = {
        "naive, tempolith.sleep": lambda: naive_drift(tempolith.sleep, STEPS),
        "naive, time.sleep": lambda: naive_drift(time.sleep, STEPS),
        "absolute deadlines, tempolith.sleep": lambda: deadline_drift(tempolith.sleep, STEPS),
    }
    drift: dict[str, list[int]] = {name: [] for name in loops}
    for round_index in range(DRIFT_ROUNDS):
        progress.show("drift of a 1 kHz loop", f"round {round_index + 1}/{DRIFT_ROUNDS}")
        for name, loop in loops.items():
            drift[name].append(loop())
    waits = {"tempolith.sleep": lambda d: sleep_until(tempolith, d),
             "sleep, then spin 50 µs": lambda d: spin_until(tempolith, d)}
    spin: dict = {}
    for period, count in SPIN_REQUESTS:
        rounds: dict[str, list[list[int]]] = {name: [] for name in waits}
        for round_index in range(SPIN_ROUNDS):
            progress.show(f"sleep, then spin at {period / 1e6:g} ms", f"round {round_index + 1}/{SPIN_ROUNDS}")
            for name, wait in waits.items():
                rounds[name].append(_lateness(wait, period, count))
        spin[f"{period / 1e6:g} ms"] = {name: spread_over_rounds(series) for name, series in rounds.items()}
    return {"drift": drift, "steps": STEPS, "period_ns": PERIOD_NS, "sleep then spin": spin,
            "spin_rounds": SPIN_ROUNDS}
