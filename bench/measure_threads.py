"""What other threads get done: counting while one thread sleeps, and many
threads reading one clock, with and without a writer."""

import threading
import time
from collections.abc import Callable

from progress import Progress
from sleepers import on_sleeping_thread
from stats import median

COUNT_SLEEP = 1.0
COUNT_REPEATS = 5
READ_SECONDS = 0.5
READER_THREADS = (1, 2, 4, 8)
READS_PER_CHECK = 1000


def count_during(sleep: Callable[[float], None]) -> tuple[int, int]:
    """How far a second thread counts while this one calls sleep(1 s), and
    the sleep's lateness in ns."""
    running = [True]
    reached = [0]
    started = threading.Event()

    def count() -> None:
        n = 0
        started.set()
        while running[0]:
            n += 1
        reached[0] = n

    counter = threading.Thread(target=count)
    counter.start()
    started.wait()
    before = time.perf_counter_ns()
    sleep(COUNT_SLEEP)
    lateness = time.perf_counter_ns() - before - round(COUNT_SLEEP * 1e9)
    running[0] = False
    counter.join()
    return reached[0], lateness


def measure_counting(sleepers: dict[str, Callable[[float], None]], progress: Progress) -> dict:
    """The second thread's counts per sleeper, their medians as a share of
    the median with time.sleep, and the sleeper's own lateness meanwhile."""
    counts: dict[str, list[int]] = {name: [] for name in sleepers}
    lateness: dict[str, list[int]] = {name: [] for name in sleepers}
    for repeat in range(COUNT_REPEATS):
        for name, sleep in sleepers.items():
            progress.show("a second thread counting through a 1 s sleep", f"{name}, {repeat + 1}/{COUNT_REPEATS}")
            with on_sleeping_thread(name):
                reached, late = count_during(sleep)
            counts[name].append(reached)
            lateness[name].append(late)
    baseline = median(counts["time.sleep"])
    shares = {name: median(values) / baseline for name, values in counts.items()}
    return {
        "counts": counts,
        "shares": shares,
        "ratio": shares["tempolith.sleep"],
        "lateness_ns": {name: median(values) for name, values in lateness.items()},
    }


def read_in_threads(clock, threads: int, writer: Callable[[], None] | None, seconds: float = READ_SECONDS) -> dict:
    """Reads of clock.getTime() from `threads` threads for `seconds`, while
    `writer` (if any) runs in a loop on one more thread."""
    done = threading.Event()
    barrier = threading.Barrier(threads + 1 + (writer is not None))
    tallies: list[tuple[int, int]] = []
    writes = [0, 0]
    lock = threading.Lock()

    def read() -> None:
        get_time = clock.getTime
        ok = refused = 0
        barrier.wait()
        while not done.is_set():
            for _ in range(READS_PER_CHECK):
                try:
                    get_time()
                    ok += 1
                except RuntimeError:
                    refused += 1
        with lock:
            tallies.append((ok, refused))

    def write() -> None:
        barrier.wait()
        n = refused = 0
        while not done.is_set():
            try:
                writer()
                n += 1
            except RuntimeError:
                refused += 1
        writes[:] = [n, refused]

    workers = [threading.Thread(target=read) for _ in range(threads)]
    if writer is not None:
        workers.append(threading.Thread(target=write))
    for worker in workers:
        worker.start()
    barrier.wait()
    start = time.perf_counter()
    time.sleep(seconds)
    done.set()
    for worker in workers:
        worker.join()
    elapsed = time.perf_counter() - start
    ok = sum(t[0] for t in tallies)
    refused = sum(t[1] for t in tallies)
    return {
        "threads": threads,
        "reads": ok,
        "reads_per_second": ok / elapsed,
        "refused": refused,
        "refused_share": refused / max(1, ok + refused),
        "writes": writes[0],
        "writes_refused": writes[1],
    }


class SlowFloat:
    """An argument whose float conversion runs Python code, so that the
    writer can be switched out while it holds the clock."""

    def __float__(self) -> float:
        return 0.0


def measure_shared_reads(tempolith, progress: Progress) -> dict:
    clock = tempolith.Clock()
    results: dict[str, list[dict]] = {"alone": [], "with add(0.0)": [], "with add(SlowFloat())": []}
    slow = SlowFloat()
    writers = {"alone": None, "with add(0.0)": lambda: clock.add(0.0), "with add(SlowFloat())": lambda: clock.add(slow)}
    for name, writer in writers.items():
        for threads in READER_THREADS:
            progress.show("threads reading one Clock", f"{threads} reader(s) {name}")
            results[name].append(read_in_threads(clock, threads, writer))
    return results
