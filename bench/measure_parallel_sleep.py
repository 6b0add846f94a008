"""Many threads sleeping at once: THREADS threads start a 1 ms sleep
together (a barrier before each call) and note their own lateness, so that
every wait ends, and every thread comes back into Python, at about the
same moment. The sleepers take turns in rounds."""

import threading
import time
from collections.abc import Callable

from progress import Progress
from stats import spread_over_rounds

THREADS = 8
REQUESTED = 0.001
CALLS_PER_THREAD = 300
ROUNDS = 10


def _sleep_together(sleep: Callable[[float], None], calls: int) -> list[int]:
    """Every thread's lateness of each of its calls, in ns."""
    barrier = threading.Barrier(THREADS)
    lateness: list[list[int]] = [[] for _ in range(THREADS)]
    requested = round(REQUESTED * 1e9)

    def work(mine: list[int]) -> None:
        clock = time.perf_counter_ns
        for _ in range(calls):
            barrier.wait()
            before = clock()
            sleep(REQUESTED)
            mine.append(clock() - before - requested)

    workers = [threading.Thread(target=work, args=(mine,)) for mine in lateness]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return [value for mine in lateness for value in mine]


def measure_parallel_sleep(sleepers: dict[str, Callable[[float], None]], progress: Progress) -> dict:
    """{"threads", "requested_ms", "rounds", "lateness": {sleeper: spread over
    rounds in ns}}"""
    rounds: dict[str, list[list[int]]] = {name: [] for name in sleepers}
    for round_index in range(ROUNDS):
        for name, sleep in sleepers.items():
            progress.show(f"{THREADS} threads sleeping {REQUESTED * 1e3:g} ms at once",
                          f"{name}, round {round_index + 1}/{ROUNDS}")
            rounds[name].append(_sleep_together(sleep, CALLS_PER_THREAD // ROUNDS))
    return {"threads": THREADS, "requested_ms": REQUESTED * 1e3, "rounds": ROUNDS,
            "lateness": {name: spread_over_rounds(series) for name, series in rounds.items()}}
