import sys
import time

import tempolith

SPIN = 50_000  # ns before the deadline where the spin in Python takes over


def sleep_until(deadline):
    """Returns at the time.perf_counter_ns() `deadline`."""
    tempolith.sleep((deadline - time.perf_counter_ns()) / 1e9)


def spin_until(deadline):
    """The same, sleeping only until 50 µs before and spinning in Python
    for the rest, which keeps the way back into Python warm. The spin holds
    the interpreter: with the interpreter lock, no other thread runs in it."""
    tempolith.sleep((deadline - SPIN - time.perf_counter_ns()) / 1e9)
    while time.perf_counter_ns() < deadline:
        pass


def lateness(wait, count, period):
    """How late (in µs) each of `count` waits of `period` ns came back."""
    late = []
    for _ in range(count):
        deadline = time.perf_counter_ns() + period
        wait(deadline)
        late.append((time.perf_counter_ns() - deadline) / 1000)
    return sorted(late)


count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
for wait in (sleep_until, spin_until):
    late = lateness(wait, count, 1_000_000)
    p50, p99 = late[count // 2], late[count * 99 // 100]
    print(f"{wait.__name__}: {count} waits of 1 ms, late by p50 {p50:.1f} µs, p99 {p99:.1f} µs")
