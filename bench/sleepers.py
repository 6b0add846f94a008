"""The sleepers that the lateness and CPU benchmarks compare."""

import contextlib
import time
from collections.abc import Callable, Iterator

HYBRID_MARGIN = 0.002  # the pure-Python hybrid busy-waits the last 2 ms
# time.sleep on a thread whose timer slack is 1 ns: by default the kernel may
# end a thread's timed wait up to 50 µs late, to gather wake-ups together.
SLACK_SLEEPER = "time.sleep, 1 ns timer slack"
SLACK_NS = 1
PR_SET_TIMERSLACK = 29
PR_GET_TIMERSLACK = 30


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


def _prctl() -> Callable[..., int] | None:
    """libc's prctl through ctypes, or None where ctypes is missing."""
    try:
        import ctypes
    except ImportError:
        return None
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    prctl.argtypes = [ctypes.c_int] + [ctypes.c_ulong] * 4
    prctl.restype = ctypes.c_int
    return prctl


@contextlib.contextmanager
def on_sleeping_thread(name: str) -> Iterator[None]:
    """What the sleeper called name needs of the thread that calls it, for
    the block: the timer slack sleeper sets the calling thread's slack (it
    is per thread) and gives the old one back after, so that no other
    sleeper measured on that thread meets it."""
    if name != SLACK_SLEEPER:
        yield
        return
    prctl = _prctl()
    assert prctl is not None, "the timer slack sleeper is offered only where ctypes loads"
    before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)
    if before < 0 or prctl(PR_SET_TIMERSLACK, SLACK_NS, 0, 0, 0) != 0:
        raise OSError("prctl(PR_SET_TIMERSLACK) failed")
    try:
        yield
    finally:
        prctl(PR_SET_TIMERSLACK, before, 0, 0, 0)


def sleepers(tempolith) -> dict[str, Callable[[float], None]]:
    """The sleepers by name; each is called inside on_sleeping_thread(name)."""
    chosen = {
        "tempolith.sleep": tempolith.sleep,
        "time.sleep": time.sleep,
        "busy loop": busy_sleep,
        "Python hybrid": hybrid_sleep,
    }
    if _prctl() is not None:
        chosen[SLACK_SLEEPER] = time.sleep
    return chosen
