"""How clock reads scale with threads: 1, 2, 4 and 8 threads, each calling
its reader CALLS times, for separate clocks (one per thread, all made by
the main thread and sitting next to each other in memory), one clock
shared by all, time.monotonic and a getTime written in Python.

A reader's figure at n threads is its wall time in n threads over its
wall time in one (the median of ONE_THREAD_RUNS runs), taken within each
round and then the median over the rounds. The readers take turns in shuffled rounds, so that a change in
the machine's load falls on all of them alike. Each thread's CPU time is kept as well: it grows with
contention for memory, not with time spent waiting for a processor."""

import functools
import itertools
import random
import threading
import time
from collections.abc import Callable

from measure_clock import PyMonotonicClock
from progress import Progress
from stats import median

THREADS = (1, 2, 4, 8)
CALLS = 200_000
ROUNDS = 21
# One thread's time is the divisor of every ratio and, on one processor of
# a virtual machine, the noisiest figure: a round takes the median of a few.
ONE_THREAD_RUNS = 3
# Instances made in a row to choose the neighbours from: after the other
# benchmarks, freed blocks are scattered among the live ones.
POOL_PER_THREAD = 32


def _neighbours(make: Callable[[], object], count: int) -> tuple[list, list]:
    """`count` instances made by this thread that lie closest together in
    memory, and the pool that keeps the rest alive meanwhile."""
    pool = sorted((make() for _ in range(POOL_PER_THREAD * count)), key=id)
    start = min(range(len(pool) - count + 1), key=lambda i: id(pool[i + count - 1]) - id(pool[i]))
    return pool[start:start + count], pool


Binder = Callable[[], Callable[[], object]]


def _readers(tempolith) -> dict[str, Callable[[int], tuple[list[Binder], list[int], list]]]:
    """Per reader, a function of the thread count that gives, per thread,
    what binds its reader (called in that thread, as a user's thread would
    look its method up), the distances in bytes between the instances'
    addresses, and what must stay alive meanwhile."""

    class ClockSubclass(tempolith.Clock):
        pass

    def separate(cls) -> Callable[[int], tuple[list, list[int], list]]:
        def make(threads: int):
            instances, pool = _neighbours(cls, threads)
            gaps = [id(b) - id(a) for a, b in zip(instances, instances[1:])]
            return [functools.partial(getattr, instance, "getTime") for instance in instances], gaps, pool

        return make

    def shared(threads: int):
        clock = tempolith.Clock()
        return [functools.partial(getattr, clock, "getTime")] * threads, [], [clock]

    return {
        "Clock, one per thread": separate(tempolith.Clock),
        "Python subclass of Clock, one per thread": separate(ClockSubclass),
        "MonotonicClock, one per thread": separate(tempolith.MonotonicClock),
        "one Clock shared by all threads": shared,
        "time.monotonic": lambda threads: ([lambda: time.monotonic] * threads, [], []),
        "Python getTime, one per thread": separate(PyMonotonicClock),
    }


def _run(binders: list[Binder]) -> tuple[float, float]:
    """Wall seconds from the common start to the last thread's end, and the
    threads' mean CPU seconds."""
    barrier = threading.Barrier(len(binders) + 1)
    cpu: list[float] = []
    lock = threading.Lock()

    def work(bind: Binder) -> None:
        read = bind()
        barrier.wait()
        before = time.thread_time()
        for _ in itertools.repeat(None, CALLS):
            read()
        spent = time.thread_time() - before
        with lock:
            cpu.append(spent)

    workers = [threading.Thread(target=work, args=(bind,)) for bind in binders]
    for worker in workers:
        worker.start()
    barrier.wait()
    start = time.perf_counter()
    for worker in workers:
        worker.join()
    return time.perf_counter() - start, sum(cpu) / len(cpu)


def measure_scaling(tempolith, progress: Progress) -> dict:
    """{"readers": {reader: {"1": {"wall_s", "cpu_s", "wall_ratio", "cpu_ratio", "gaps"}, ...}},
    "calls", "rounds"}. A reader's thread counts run one after another in a
    round, and its ratios to one thread are taken within the round, where
    they met the same load; the figures are the medians over the rounds."""
    readers = _readers(tempolith)
    keys = [(r, n) for r in readers for n in THREADS]
    wall: dict[tuple[str, int], list[float]] = {key: [] for key in keys}
    cpu: dict[tuple[str, int], list[float]] = {key: [] for key in keys}
    wall_ratio: dict[tuple[str, int], list[float]] = {key: [] for key in keys}
    cpu_ratio: dict[tuple[str, int], list[float]] = {key: [] for key in keys}
    gaps: dict[tuple[str, int], list[int]] = {}
    names = list(readers)
    counts = list(THREADS)
    rng = random.Random(13)
    for round_index in range(ROUNDS):
        progress.show("clock reads in 1 to 8 threads", f"round {round_index + 1}/{ROUNDS}")
        rng.shuffle(names)
        for reader in names:
            rng.shuffle(counts)
            for threads in counts:
                runs = []
                for _ in range(ONE_THREAD_RUNS if threads == 1 else 1):
                    binders, spacing, _alive = readers[reader](threads)
                    runs.append(_run(binders))
                    gaps.setdefault((reader, threads), spacing)
                wall[reader, threads].append(median([elapsed for elapsed, _ in runs]))
                cpu[reader, threads].append(median([spent for _, spent in runs]))
            for threads in THREADS:
                wall_ratio[reader, threads].append(wall[reader, threads][-1] / wall[reader, 1][-1])
                cpu_ratio[reader, threads].append(cpu[reader, threads][-1] / cpu[reader, 1][-1])
    results = {
        reader: {
            str(n): {
                "wall_s": median(wall[reader, n]),
                "cpu_s": median(cpu[reader, n]),
                "wall_ratio": median(wall_ratio[reader, n]),
                "cpu_ratio": median(cpu_ratio[reader, n]),
                "gaps": gaps[reader, n],
            }
            for n in THREADS
        }
        for reader in readers
    }
    return {"readers": results, "calls": CALLS, "rounds": ROUNDS}
