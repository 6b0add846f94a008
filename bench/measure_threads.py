"""What other threads get done: counting while one thread sleeps, and many
threads reading one clock, with and without a writer."""

import threading
import time
from collections.abc import Callable

from progress import Progress
from stats import median

COUNT_SLEEP = 1.0
COUNT_REPEATS = 5
READ_SECONDS = 0.5
READER_THREADS = (1, 2, 4, 8)
READS_PER_CHECK = 1000


def count_during(sleep: Callable[[float], None]) -> int:
    """How far a second thread counts while this one calls sleep(1 s)."""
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
    sleep(COUNT_SLEEP)
    running[0] = False
    counter.join()
    return reached[0]


def measure_counting(tempolith, progress: Progress) -> dict:
    counts: dict[str, list[int]] = {"tempolith.sleep": [], "time.sleep": []}
    for repeat in range(COUNT_REPEATS):
        for name, sleep in (("tempolith.sleep", tempolith.sleep), ("time.sleep", time.sleep)):
            progress.show("a second thread counting through a 1 s sleep", f"{name}, {repeat + 1}/{COUNT_REPEATS}")
            counts[name].append(count_during(sleep))
    return {
        "counts": counts,
        "ratio": median(counts["tempolith.sleep"]) / median(counts["time.sleep"]),
    }


def read_in_threads(clock, threads: int, writer: Callable[[], None] | None) -> dict:
    """Reads of clock.getTime() from `threads` threads for READ_SECONDS, while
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
    time.sleep(READ_SECONDS)
    done.set()
    for worker in workers:
        worker.join()
    elapsed = time.perf_counter() - start
    ok = sum(t[0] for t in tallies)
    refused = sum(t[1] for t in tallies)
    return {
        "threads": threads,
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
