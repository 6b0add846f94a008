"""What a periodic loop costs at 100 Hz, 1 kHz and 2 kHz: a loop on absolute
deadlines that does no work runs for some seconds with each sleeper, and its
thread CPU time over the wall time is its cost; then THREADS such loops run
on as many threads at once, and the process CPU time over the wall time is
theirs. The sleepers take turns in ROUNDS rounds that share the SECONDS
between them."""

import threading
import time
from collections.abc import Callable

from progress import Progress
from sleepers import on_sleeping_thread
from stats import spread_over_rounds, summary

RATES = (100, 1000, 2000)
THREADS = 4
SECONDS = 3.0
ROUNDS = 5


def rate_label(rate: int) -> str:
    return f"{rate // 1000} kHz" if rate >= 1000 else f"{rate} Hz"


def _periodic_loop(name: str, sleep: Callable[[float], None], rate: int) -> tuple[float, list[int]]:
    """The loop's thread CPU share and each wake-up's lateness past its
    deadline, in ns."""
    period_ns = round(1e9 / rate)
    clock = time.monotonic_ns
    lateness = []
    with on_sleeping_thread(name):
        cpu_before = time.thread_time_ns()
        start = clock()
        for step in range(1, round(SECONDS / ROUNDS * rate) + 1):
            deadline = start + step * period_ns
            remaining = deadline - clock()
            if remaining > 0:
                sleep(remaining / 1e9)
            lateness.append(clock() - deadline)
        return (time.thread_time_ns() - cpu_before) / (clock() - start), lateness


def _threads_share(name: str, sleep: Callable[[float], None], rate: int) -> float:
    """Process CPU time over wall time while THREADS loops run at once."""
    workers = [threading.Thread(target=_periodic_loop, args=(name, sleep, rate)) for _ in range(THREADS)]
    cpu_before, start = time.process_time_ns(), time.monotonic_ns()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return (time.process_time_ns() - cpu_before) / (time.monotonic_ns() - start)


def measure_rates(sleepers: dict[str, Callable[[float], None]], progress: Progress) -> dict:
    """{"seconds", "threads", "rounds", "rates": {label: {sleeper:
    {"thread_cpu" (summary of the rounds' shares), "lateness" (spread over
    rounds in ns), "process_cpu" (summary of the rounds' shares)}}}}"""
    rates = {}
    for rate in RATES:
        label = rate_label(rate)
        rounds = {name: {"thread_cpu": [], "lateness": [], "process_cpu": []} for name in sleepers}
        for round_index in range(ROUNDS):
            for name, sleep in sleepers.items():
                progress.show(f"a loop at {label}, then {THREADS} at once", f"{name}, round {round_index + 1}/{ROUNDS}")
                share, lateness = _periodic_loop(name, sleep, rate)
                rounds[name]["thread_cpu"].append(share)
                rounds[name]["lateness"].append(lateness)
                rounds[name]["process_cpu"].append(_threads_share(name, sleep, rate))
        rates[label] = {
            name: {"thread_cpu": summary(r["thread_cpu"]), "lateness": spread_over_rounds(r["lateness"]),
                   "process_cpu": summary(r["process_cpu"])}
            for name, r in rounds.items()
        }
    return {"seconds": SECONDS, "threads": THREADS, "rounds": ROUNDS, "rates": rates}
