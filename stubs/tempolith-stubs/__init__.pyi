"""Precise sleeping and monotonic clocks."""

from typing import Self, SupportsFloat, SupportsIndex, TypeAlias

from typing_extensions import disjoint_base

__all__ = ["sleepers", "sleep", "MonotonicClock", "Clock"]

# Anything the interpreter converts to a float: floats, ints, bools and
# objects with __float__ or __index__.
_SecondsLike: TypeAlias = SupportsFloat | SupportsIndex

def sleep(t: _SecondsLike) -> None:
    """Wait until `t` seconds have passed on the monotonic clock."""

def sleepers(t: _SecondsLike) -> None:
    """The same as `sleep`."""

# Instances carry a native layout, so a class cannot derive from this and
# from another native class at once.
@disjoint_base
class MonotonicClock:
    """Seconds on the monotonic clock since construction, minus the offset."""

    def __new__(cls) -> Self: ...
    def getTime(self, applyZero: bool = True) -> float: ...
    def getLastResetTime(self) -> float: ...
    @property
    def _timeAtLastReset(self) -> float: ...
    @property
    def _epochTimeAtLastReset(self) -> float: ...

class Clock(MonotonicClock):
    """A MonotonicClock that can be reset and shifted."""

    def reset(self, newT: _SecondsLike = 0) -> None: ...
    def addTime(self, t: _SecondsLike) -> None: ...
    def add(self, t: _SecondsLike) -> None: ...
