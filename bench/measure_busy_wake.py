"""The wake-up delay of 1 ms sleeps while other Python threads compute
without pause. With the interpreter lock a sleeper that wakes must take the
lock back from a busy thread, which gives it up only when the switch
interval is over and then hands it to whichever thread the scheduler runs
first, so with more busy threads the sleeper waits longer. Without the lock
the busy threads hold nothing that the sleeper needs."""

import sys
import threading
from collections.abc import Callable

from measure_sleep import measure_calls
from progress import Progress
from stats import spread_over_rounds

BUSY_THREADS = (1, 4)
REQUESTED = 0.001
CALLS = 300
ROUNDS = 10


class BusyThreads:
    """`count` threads that count in Python without pause for the block; all
    of them run before it begins."""

    def __init__(self, count: int) -> None:
        self._running = True
        self._started = threading.Barrier(count + 1)
        self._threads = [threading.Thread(target=self._count) for _ in range(count)]

    def _count(self) -> None:
        self._started.wait()
        n = 0
        while self._running:
            n += 1

    def __enter__(self) -> "BusyThreads":
        for thread in self._threads:
            thread.start()
        self._started.wait()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self._running = False
        for thread in self._threads:
            thread.join()


def measure_busy_wake(sleepers: dict[str, Callable[[float], None]], progress: Progress) -> dict:
    """{"requested_ms", "switch_interval_s", "rounds", "busy": {threads:
    {sleeper: lateness spread over rounds in ns}}}; the sleepers take turns
    in rounds."""
    results = {}
    for count in BUSY_THREADS:
        rounds: dict[str, list[list[int]]] = {name: [] for name in sleepers}
        with BusyThreads(count):
            for round_index in range(ROUNDS):
                for name, sleep in sleepers.items():
                    progress.show(f"{REQUESTED * 1e3:g} ms sleeps beside {count} busy thread(s)",
                                  f"{name}, round {round_index + 1}/{ROUNDS}")
                    rounds[name].append(measure_calls(sleep, REQUESTED, CALLS // ROUNDS)[0])
        results[str(count)] = {name: spread_over_rounds(series) for name, series in rounds.items()}
    return {"requested_ms": REQUESTED * 1e3, "switch_interval_s": sys.getswitchinterval(), "rounds": ROUNDS,
            "busy": results}
