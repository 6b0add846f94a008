"""How long a fixed piece of Python work takes right after a sleep, and
again at once after that: the difference is the cost, after a wait, of
running the interpreter again, which lands on every sleeper's lateness and
not on the native floor's."""

import time
from collections.abc import Callable

from progress import Progress
from sleepers import busy_sleep
from stats import median

REQUESTS = [(0.0005, 400), (0.01, 150)]


def _work() -> int:
    total = 0
    for i in range(200):
        total += i
    return total


def _work_after(sleep: Callable[[float], None], t: float) -> tuple[int, int]:
    """The work's time right after sleep(t), and again right after that."""
    clock = time.perf_counter_ns
    sleep(t)
    first = clock()
    _work()
    second = clock()
    _work()
    return second - first, clock() - second


def measure_wake_cost(tempolith, progress: Progress) -> dict:
    sleepers = {"busy loop": busy_sleep, "tempolith.sleep": tempolith.sleep, "time.sleep": time.sleep}
    results = {}
    for t, count in REQUESTS:
        progress.show(f"Python work right after a {t * 1e3:g} ms sleep")
        samples: dict[str, list[tuple[int, int]]] = {name: [] for name in sleepers}
        # Call by call in turn, so that the load of the moment meets all three.
        for _ in range(count):
            for name, sleep in sleepers.items():
                samples[name].append(_work_after(sleep, t))
        results[f"{t * 1e3:g} ms"] = {
            name: {"first": median([a for a, _ in pairs]), "again": median([b for _, b in pairs])}
            for name, pairs in samples.items()
        }
    return results
