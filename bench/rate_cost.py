"""What a periodic loop costs at 100 Hz, 1 kHz and 2 kHz: a loop on absolute
deadlines that does no work, run for a few seconds with each sleeper, and its
thread CPU time over the wall time; then four such loops on four threads at
once, and the process CPU time over the wall time.

usage: PYTHONPATH=BUILD_DIR python rate_cost.py [SECONDS]"""

import statistics
import sys
import threading
import time

import tempolith

RATES = (100, 1000, 2000)
THREADS = 4


def periodic_loop(sleep, rate: int, seconds: float) -> tuple[float, list[float]]:
    """Runs the loop; gives its thread CPU share and each wake-up's lateness
    past its deadline, in µs."""
    period = 1 / rate
    steps = round(seconds * rate)
    lateness = []
    cpu_before = time.thread_time()
    start = time.monotonic()
    for step in range(1, steps + 1):
        deadline = start + step * period
        remaining = deadline - time.monotonic()
        if remaining > 0:
            sleep(remaining)
        lateness.append((time.monotonic() - deadline) * 1e6)
    wall = time.monotonic() - start
    return (time.thread_time() - cpu_before) / wall, lateness


def threads_share(sleep, rate: int, seconds: float) -> float:
    """Process CPU time over wall time while THREADS loops run at once."""
    workers = [threading.Thread(target=periodic_loop, args=(sleep, rate, seconds)) for _ in range(THREADS)]
    cpu_before, start = time.process_time(), time.monotonic()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return (time.process_time() - cpu_before) / (time.monotonic() - start)


def rate_label(rate: int) -> str:
    return f"{rate // 1000} kHz" if rate >= 1000 else f"{rate} Hz"


def main() -> None:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    lock = "with the interpreter lock" if sys._is_gil_enabled() else "free-threaded"
    print(f"Python {sys.version.split()[0]}, {lock}, {seconds:g} s per loop\n")
    print(f"| rate | sleeper | one loop: thread CPU | lateness median / p99, µs | {THREADS} loops: process CPU |")
    print("|---|---|---|---|---|")
    for rate in RATES:
        for name, sleep in (("tempolith.sleep", tempolith.sleep), ("time.sleep", time.sleep)):
            share, lateness = periodic_loop(sleep, rate, seconds)
            median, p99 = statistics.median(lateness), statistics.quantiles(lateness, n=100)[98]
            together = threads_share(sleep, rate, seconds)
            print(
                f"| {rate_label(rate)} | `{name}` | {share * 100:.1f} % | {median:.1f} / {p99:.0f} "
                f"| {together * 100:.0f} % |"
            )


if __name__ == "__main__":
    main()
