"""How the tests hold a sleep to its target: the target in nanoseconds, and
the time a call takes on the clock that the sleep reads."""

import time
from fractions import Fraction


def target_nanoseconds(seconds):
    """The sleep's target: the exact float times 10**9, rounded half to even."""
    return round(Fraction(seconds) * 10**9)


def timed_ns(call):
    # time.monotonic reads the same clock as the sleep, so "never early" holds
    # exactly, without allowance for clock differences.
    start = time.monotonic_ns()
    result = call()
    return result, time.monotonic_ns() - start
