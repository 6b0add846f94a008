"""Nanoseconds per clock read, measured in many short interleaved rounds so
that ratios between readers hold up on a noisy machine."""

import random
import time
import timeit

from progress import Progress
from stats import median

ROUNDS = 41
CALLS_PER_ROUND = 40_000


class PyMonotonicClock:
    """getTime written in Python, as a baseline for the native one."""

    def __init__(self) -> None:
        self._timeAtLastReset = 0.0
        self._creation = time.perf_counter()

    def getTime(self, applyZero: bool = True) -> float:
        elapsed = time.perf_counter() - self._creation
        return elapsed - self._timeAtLastReset if applyZero else elapsed


STATEMENTS = {
    "getTime()": "clock.getTime()",
    "getTime(False)": "clock.getTime(False)",
    "getLastResetTime()": "clock.getLastResetTime()",
    "_timeAtLastReset": "clock._timeAtLastReset",
    "time.perf_counter()": "time.perf_counter()",
    "time.monotonic()": "time.monotonic()",
    "Python getTime()": "py_clock.getTime()",
    "empty loop": "pass",
}
RATIOS = {
    "getTime() / time.perf_counter()": ("getTime()", "time.perf_counter()"),
    "getTime() / Python getTime()": ("getTime()", "Python getTime()"),
    "getTime() / time.monotonic()": ("getTime()", "time.monotonic()"),
    "_timeAtLastReset / time.perf_counter()": ("_timeAtLastReset", "time.perf_counter()"),
}


def measure_clock_reads(tempolith, progress: Progress) -> dict:
    namespace = {"clock": tempolith.MonotonicClock(), "py_clock": PyMonotonicClock(), "time": time}
    timers = {name: timeit.Timer(stmt, globals=namespace) for name, stmt in STATEMENTS.items()}
    per_round: dict[str, list[float]] = {name: [] for name in STATEMENTS}
    order = list(STATEMENTS)
    rng = random.Random(1)
    for round_index in range(ROUNDS):
        progress.show("clock reads", f"round {round_index + 1}/{ROUNDS}")
        rng.shuffle(order)
        for name in order:
            per_round[name].append(timers[name].timeit(CALLS_PER_ROUND) / CALLS_PER_ROUND * 1e9)
    # A ratio is taken within each round, where both readers met the same
    # load, then the median over the rounds.
    per_round_ratios = {
        label: [a / b for a, b in zip(per_round[top], per_round[bottom])] for label, (top, bottom) in RATIOS.items()
    }
    ratios = {label: median(values) for label, values in per_round_ratios.items()}
    net_ratios = {
        label + " (loop subtracted)": median(
            [(a - e) / (b - e) for a, b, e in zip(per_round[top], per_round[bottom], per_round["empty loop"])]
        )
        for label, (top, bottom) in RATIOS.items()
    }
    return {
        "ns_per_call": {name: median(values) for name, values in per_round.items()},
        "ns_per_call_min": {name: min(values) for name, values in per_round.items()},
        "ratios": ratios | net_ratios,
        "ratio_range": {label: [min(values), max(values)] for label, values in per_round_ratios.items()},
        "rounds": ROUNDS,
        "calls_per_round": CALLS_PER_ROUND,
    }
