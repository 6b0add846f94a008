"""A pure-Python stand-in for tempolith's clocks and sleep: the values that
the module gives (though not its binding and conversion messages), and on
request one deliberate fault, which the randomized run's checks must find.

    fake_module(fault=None) -> a module object with sleep, MonotonicClock
    and Clock
"""

import math
import os
import time
import types

from failure_report import DURATION_FAILURE
from random_models import as_seconds

FAULTS = (
    "add is off by one ulp for 0.1",
    "addTime adds",
    "reset ignores newT",
    "reset keeps the old epoch",
    "getTime ignores the offset",
    "the epoch does not follow add",
)
# Not a fault of the values: the process ends where a clock is read.
ABORTS = "getTime aborts the process"


class FakeFailure(BaseException):
    pass


def fake_module(fault=None):
    if fault is not None and fault not in (*FAULTS, ABORTS):
        raise ValueError(f"no such fault: {fault}")

    def sleep(t):
        t = float(t)
        if math.isnan(t) or t >= 2.0**64:
            raise FakeFailure(DURATION_FAILURE)
        time.sleep(max(0.0, t))

    class MonotonicClock:
        def __init__(self):
            self._creation = time.monotonic_ns()
            self._zero = 0.0
            self._epoch = as_seconds(time.time_ns())

        def _elapsed(self):
            return as_seconds(max(0, time.monotonic_ns() - self._creation))

        def getTime(self, applyZero=True):
            if fault == ABORTS:
                os.abort()
            if applyZero and fault != "getTime ignores the offset":
                return self._elapsed() - self._zero
            return self._elapsed()

        def getLastResetTime(self):
            return self._zero

        @property
        def _timeAtLastReset(self):
            return self._zero

        @property
        def _epochTimeAtLastReset(self):
            return self._epoch

    def type_name(cls):
        return f"builtins.{cls.__name__}" if cls in (MonotonicClock, Clock) else cls.__name__

    def clock_method(method):
        """Refuses a receiver that is no Clock, as a method of a native
        class does."""

        def checked(self, *args, **kwargs):
            if not isinstance(self, Clock):
                raise TypeError(f"descriptor '{method.__name__}' for 'builtins.Clock' objects doesn't apply to a "
                                f"'{type_name(type(self))}' object")
            return method(self, *args, **kwargs)

        return checked

    class Clock(MonotonicClock):
        @clock_method
        def reset(self, newT=0):
            new_t = 0.0 if fault == "reset ignores newT" else float(newT)
            self._zero = new_t + self._elapsed()
            if fault != "reset keeps the old epoch":
                self._epoch = as_seconds(time.time_ns())

        @clock_method
        def add(self, t):
            t = float(t)
            self._zero += t
            if fault != "the epoch does not follow add":
                self._epoch += t
            if fault == "add is off by one ulp for 0.1" and t == 0.1:
                self._zero = math.nextafter(self._zero, math.inf)

        @clock_method
        def addTime(self, t):
            t = -float(t) if fault == "addTime adds" else float(t)
            self._zero -= t
            self._epoch -= t

    module = types.ModuleType("tempolith")
    module.sleep = module.sleepers = sleep
    module.MonotonicClock = MonotonicClock
    module.Clock = Clock
    return module
