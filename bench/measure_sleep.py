"""Lateness and thread CPU time of each sleeper, per requested duration.

The sleepers take turns in rounds, so that a change in the machine's load
falls on all of them alike."""

import time
from collections.abc import Callable

from progress import Progress
from sleepers import on_sleeping_thread

# Requested seconds and calls per sleeper; the long ones are kept few so
# that the whole run stays within minutes.
REQUESTS: list[tuple[float, int]] = [
    (0.0001, 5000),
    (0.0005, 2000),
    (0.001, 2000),
    (0.01, 500),
    (0.1, 60),
]
ROUNDS = 10


def label(seconds: float) -> str:
    return f"{seconds * 1e3:g} ms"


def measure_calls(sleep: Callable[[float], None], t: float, count: int) -> tuple[list[int], list[int]]:
    """Lateness and thread CPU time, in ns, of count calls of sleep(t)."""
    wall = time.perf_counter_ns
    cpu = time.thread_time_ns
    requested = round(t * 1e9)
    lateness, cpu_time = [], []
    for _ in range(count):
        cpu_before = cpu()
        before = wall()
        sleep(t)
        after = wall()
        cpu_after = cpu()
        lateness.append(after - before - requested)
        cpu_time.append(cpu_after - cpu_before)
    return lateness, cpu_time


def measure_sleepers(
    sleepers: dict[str, Callable[[float], None]],
    native_floor: Callable[[float, int], list[int]],
    progress: Progress,
) -> tuple[dict, dict]:
    """{duration label: {sleeper: {"requested_ns", "lateness_ns" (a list per
    round), "cpu_ns"}}}, and {duration label: native floor lateness}; the
    native floor takes its turn in every round like the sleepers, so that
    both meet the same load."""
    results: dict = {}
    floor: dict = {}
    for t, count in REQUESTS:
        floor[label(t)] = []
        per_sleeper = {name: {"requested_ns": round(t * 1e9), "lateness_ns": [], "cpu_ns": []} for name in sleepers}
        names = list(sleepers)
        for round_index in range(ROUNDS):
            share = count // ROUNDS + (1 if round_index < count % ROUNDS else 0)
            # Rotate who goes first, so no sleeper always follows the same one.
            order = names[round_index % len(names):] + names[:round_index % len(names)]
            for name in order:
                progress.show(f"sleep lateness and CPU time at {label(t)}", f"{name}, round {round_index + 1}/{ROUNDS}")
                with on_sleeping_thread(name):
                    lateness, cpu_time = measure_calls(sleepers[name], t, share)
                per_sleeper[name]["lateness_ns"].append(lateness)
                per_sleeper[name]["cpu_ns"] += cpu_time
            progress.show(f"sleep lateness and CPU time at {label(t)}", f"native floor, round {round_index + 1}/{ROUNDS}")
            floor[label(t)] += native_floor(t, share)
        results[label(t)] = per_sleeper
    return results, floor
