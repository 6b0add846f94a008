"""The sleepers that the lateness and CPU benchmarks compare."""

import time
from collections.abc import Callable

HYBRID_MARGIN = 0.002  # the pure-Python hybrid busy-waits the last 2 ms


def busy_sleep(t: float) -> None:
    """Spins on time.perf_counter() until t seconds have passed."""
    clock = time.perf_counter
    end = clock() + t
    while clock() < end:
        pass


def hybrid_sleep(t: float) -> None:
    """time.sleep until 2 ms remain, then the busy loop."""
    clock = time.perf_counter
    end = clock() + t
    if t > HYBRID_MARGIN:
        time.sleep(t - HYBRID_MARGIN)
    while clock() < end:
        pass


def sleepers(tempolith) -> dict[str, Callable[[float], None]]:
    return {
        "tempolith.sleep": tempolith.sleep,
        "time.sleep": time.sleep,
        "busy loop": busy_sleep,
        "Python hybrid": hybrid_sleep,
    }
