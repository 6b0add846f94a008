"""Models of the clocks for the randomized run.

A clock used by one thread only is modelled exactly: its two float fields as
the binary64 arithmetic of add, addTime and reset gives them. What depends
on when the module read a clock (the creation instant, the seconds at a
reset, the wall-clock time) is known as the span between readings of
time.monotonic_ns and time.time_ns taken just before and just after the
call, turned into seconds as the module turns a duration into seconds. A
read is checked against the model; a field read makes the field exact again.
"""

import math
import struct
import time

NANOSECONDS = 10**9


def as_seconds(nanoseconds):
    """Float seconds of a span as the module makes them: the nanoseconds over
    1e9 first, then the whole seconds added."""
    seconds, rest = divmod(nanoseconds, NANOSECONDS)
    return float(seconds) + rest / 1e9


def same_float(a, b):
    """The same binary64 value, bit for bit (NaN matches NaN, -0.0 not 0.0)."""
    if math.isnan(a) and math.isnan(b):
        return True
    return struct.pack("<d", a) == struct.pack("<d", b)


class Span:
    """A float known to lie between `low` and `high`; exact when they are the
    same value; unknown (anything) when `low` is None."""

    def __init__(self, low, high=None):
        self.low = low
        self.high = low if high is None else high

    @classmethod
    def of(cls, values):
        """The span of the values that monotone arithmetic gives at the ends
        of its inputs; NaN at some ends only means nothing is known."""
        nans = [math.isnan(value) for value in values]
        if all(nans):
            return cls(math.nan)
        if any(nans):
            return cls(None)
        low, high = min(values), max(values)
        if low == high and not all(same_float(value, low) for value in values):
            return cls(-0.0, 0.0)  # zeros of both signs
        return cls(low, high)

    @property
    def exact(self):
        return self.low is not None and same_float(self.low, self.high)

    def map(self, function):
        if self.low is None:
            return self
        return Span.of([function(self.low), function(self.high)])

    def admits(self, value):
        if self.low is None:
            return True
        if self.exact:
            return same_float(value, self.low)
        return self.low <= value <= self.high

    def __str__(self):
        if self.low is None:
            return "unknown"
        if self.exact:
            return repr(self.low)
        return f"[{self.low!r}, {self.high!r}]"


class Window:
    """The monotonic and wall-clock readings just before and just after a
    call: whatever the module read during it lies between them."""

    def __init__(self):
        self.wall_before = time.time_ns()
        self.monotonic_before = time.monotonic_ns()

    def close(self):
        self.monotonic_after = time.monotonic_ns()
        self.wall_after = time.time_ns()
        return self

    def wall_seconds(self):
        return Span(as_seconds(self.wall_before), as_seconds(self.wall_after))


class MonotonicClockModel:
    """A MonotonicClock: its fields are those of its construction for life."""

    def __init__(self, window):
        self.created = (window.monotonic_before, window.monotonic_after)
        self.zero = Span(0.0)  # _timeAtLastReset
        self.epoch = window.wall_seconds()  # _epochTimeAtLastReset

    def elapsed(self, window):
        """The seconds since construction that a call within `window` reads."""
        earliest, latest = self.created
        return Span(as_seconds(max(0, window.monotonic_before - latest)),
                    as_seconds(max(0, window.monotonic_after - earliest)))

    def time(self, apply_zero, window):
        """What getTime(apply_zero) returns when called within `window`."""
        elapsed = self.elapsed(window)
        if not apply_zero:
            return elapsed
        if self.zero.low is None:
            return Span(None)
        return Span.of([e - z for e in (elapsed.low, elapsed.high) for z in (self.zero.low, self.zero.high)])

    def field(self, name):
        return {"_timeAtLastReset": self.zero, "_epochTimeAtLastReset": self.epoch}[name]

    def observe(self, name, value):
        """Checks a field read; returns what is wrong, or None. The field is
        exact from now on."""
        expected = self.field(name)
        if not isinstance(value, float) or not expected.admits(value):
            return f"{name} is {value!r}, the model says {expected}"
        setattr(self, "zero" if name == "_timeAtLastReset" else "epoch", Span(value))
        return None

    def __str__(self):
        return f"{type(self).__name__}(_timeAtLastReset={self.zero}, _epochTimeAtLastReset={self.epoch})"


class ClockModel(MonotonicClockModel):
    """A Clock: reset, add and addTime change both fields."""

    def reset(self, new_t, window):
        seconds = self.elapsed(window)
        self.zero = seconds.map(lambda e: new_t + e)
        self.epoch = window.wall_seconds()

    def add(self, t):
        self.zero = self.zero.map(lambda value: value + t)
        self.epoch = self.epoch.map(lambda value: value + t)

    def add_time(self, t):
        self.zero = self.zero.map(lambda value: value - t)
        self.epoch = self.epoch.map(lambda value: value - t)
