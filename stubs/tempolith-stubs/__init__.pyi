"""Precise sleeping and monotonic clocks.

Every time value is a float in seconds. Functions and clocks may be used from
several threads at once; a clock refuses a conflicting call at once with
RuntimeError instead of waiting. An unrecoverable native failure raises
InternalFailure, which derives from BaseException (like SystemExit, so
`except Exception` does not catch it) and is not an attribute of this module.
"""

from typing import Literal, Protocol, Self, SupportsFloat, SupportsIndex, TypeAlias

from typing_extensions import disjoint_base

__all__ = ["sleepers", "sleep", "MonotonicClock", "Clock"]

# Anything the interpreter converts to a float: floats, ints, bools and
# objects with __float__ or __index__.
_SecondsLike: TypeAlias = SupportsFloat | SupportsIndex

class _NumpyBool(Protocol):
    """numpy's bool scalar (numpy.bool_, numpy.True_). The module recognises
    it by its module and type name (numpy.bool_, or numpy.bool); to a type
    checker this protocol describes it by its shape, so that the stub needs
    no numpy: one byte whose item is a bool, where other numpy scalars give
    another item and arrays another size."""

    @property
    def itemsize(self) -> Literal[1]:
        """One byte, where numpy's arrays give any size."""

    def item(self) -> bool:
        """The value as a bool, where numpy's other scalars give another type."""

def sleep(t: _SecondsLike) -> None:
    """Wait `t` seconds on the system's monotonic clock; never return early.

    `t` is seconds, positional or keyword: a float, or anything with
    __float__ or __index__ (int, bool, numpy scalars), rounded to the nearest
    nanosecond. Returns None at the first clock reading at or past the
    start plus `t`. It blocks for half of the remaining time while more than
    200 µs remain and spins on the clock (one busy processor) for the last
    200 µs. A `t` of zero or less (-inf included) returns at once.

    Raises TypeError for a missing, surplus or unknown argument and for a
    `t` that does not convert ("argument 't': ..."); other conversion
    errors, such as OverflowError for an int too large for a float, pass
    through unchanged; for NaN, +inf or `t` >= 2**64, before any wait,
    InternalFailure("cannot convert float seconds to Duration: value is either too big or NaN").

    Threads: the interpreter is released for the whole wait, spinning
    included, so other threads keep running; any number may sleep at once.
    A signal does not shorten the wait; Python handlers (KeyboardInterrupt)
    run after the call returns.
    """

def sleepers(t: _SecondsLike) -> None:
    """The same as `sleep`, under another name (which error messages show).

    Waits `t` seconds (positional or keyword, anything with __float__ or
    __index__) on the monotonic clock, never less, and returns None; spins
    the last 200 µs; returns at once for `t` <= 0. Raises TypeError for bad
    arguments ("sleepers() missing 1 required positional argument: 't'")
    and InternalFailure for NaN, +inf or `t` >= 2**64. Releases the
    interpreter for the whole wait; safe in any number of threads at once.
    """

# Instances carry a native layout, so a class cannot derive from this and
# from another native class at once.
@disjoint_base
class MonotonicClock:
    """Seconds on the monotonic clock since construction, minus the offset.

    A plain MonotonicClock is never reset: its offset stays 0.0 and its
    epoch time is the wall-clock time of construction. Instances have no
    __dict__ and no weak references; Python subclasses get both.

    Threads: reads take shared access, so any number run at once. A read
    that meets a change of a Clock in progress (on another thread, or
    re-entered from that change's argument conversion) raises
    RuntimeError("Already mutably borrowed") at once instead of waiting.
    """

    def __new__(cls) -> Self:
        """Start the clock now: read the monotonic clock, then the wall clock.

        Takes no arguments (TypeError otherwise, also for subclasses that do
        not define their own __new__: a subclass whose __init__ takes
        arguments overrides __new__ too). Raises RuntimeError when the wall
        clock reads earlier than 1970: "Uh oh. The system clock took a shit."
        Safe to call from any thread.
        """

    def getTime(self, applyZero: bool | _NumpyBool = True) -> float:
        """Seconds as a float since construction minus `_timeAtLastReset`.

        With `applyZero` False, the plain seconds since construction, which
        no reset, add or addTime changes. `applyZero`, positional or
        keyword, must be True, False or a numpy bool (numpy.bool_), default
        True; raises TypeError for anything else (1 and None included:
        "argument 'applyZero': 'int' object is not an instance of 'bool'")
        and for a surplus or unknown argument.

        Raises RuntimeError("Already mutably borrowed") while another thread
        or a re-entrant call holds the clock for a change. Safe to call from
        several threads at once.
        """

    def getLastResetTime(self) -> float:
        """Returns the reset offset in seconds as a float: `_timeAtLastReset`.

        0.0 until a Clock is reset or shifted. Takes no arguments (TypeError
        otherwise). Raises RuntimeError("Already mutably borrowed") while
        another thread or a re-entrant call holds the clock for a change.
        Safe to call from several threads at once.
        """

    @property
    def _timeAtLastReset(self) -> float:
        """The reset offset in seconds on the clock's own scale (read-only).

        `getTime()` subtracts it from the seconds since construction; 0.0 at
        construction. Assignment and deletion raise AttributeError; reading
        raises RuntimeError("Already mutably borrowed") while the clock is
        held for a change. Safe to read from several threads at once.
        """

    @property
    def _epochTimeAtLastReset(self) -> float:
        """Wall-clock seconds since the Unix epoch at the last reset (read-only).

        At construction for a clock never reset; add and addTime shift it
        with the offset. Assignment and deletion raise AttributeError;
        reading raises RuntimeError("Already mutably borrowed") while the
        clock is held for a change. Safe to read from several threads at once.
        """

class Clock(MonotonicClock):
    """A MonotonicClock that can be reset and shifted.

    Threads: reset, add and addTime take exclusive access. One that meets
    any other call on the same clock (on another thread, or re-entered from
    its own argument's __float__) raises RuntimeError("Already borrowed") at
    once and changes nothing; while it runs, reads of the clock raise
    RuntimeError("Already mutably borrowed").
    """

    def reset(self, newT: _SecondsLike = 0) -> None:
        """Move the clock's zero to now, shifted by `newT` seconds; returns None.

        Sets `_timeAtLastReset` to the seconds since construction plus
        `newT`, so `getTime()` reads about -newT right after (not +newT:
        reset(1.0) reads -1.0 and counts up), and `_epochTimeAtLastReset` to
        the wall-clock time now. `getTime(False)` is unaffected. `newT` is
        seconds, positional or keyword (float, int, bool, or __float__ /
        __index__), default 0; None is refused. To make the clock read x
        now: reset() then addTime(x).

        Raises TypeError for bad arguments or a `newT` that does not convert
        ("argument 'newT': ..."); RuntimeError("Already borrowed") while any
        other call holds the clock; when the wall clock reads earlier than
        1970, RuntimeError("Uh oh. The system clock took a shit."), with the
        offset already moved and the epoch time unchanged. Fails at once
        rather than wait for another thread.
        """

    def addTime(self, t: _SecondsLike) -> None:
        """Make the clock read `t` seconds more: subtract `t` from both fields.

        Returns None. Both `_timeAtLastReset` and `_epochTimeAtLastReset`
        become `t` lower; `getTime()` reads `t` higher; `getTime(False)` is
        unaffected. The opposite of `add`. `t` is seconds, positional or
        keyword (float, int, bool, or __float__ / __index__), required; NaN
        and infinities are stored as given.

        Raises TypeError for a missing or bad argument (for example
        "Clock.addTime() missing 1 required positional argument: 't'");
        RuntimeError("Already borrowed") while any other call holds the
        clock. Fails at once rather than wait for another thread.
        """

    def add(self, t: _SecondsLike) -> None:
        """Make the clock read `t` seconds less: add `t` to both fields.

        Returns None. Both `_timeAtLastReset` and `_epochTimeAtLastReset`
        become `t` higher; `getTime()` reads `t` lower; `getTime(False)` is
        unaffected. The opposite of `addTime`. `t` is seconds, positional or
        keyword (float, int, bool, or __float__ / __index__), required; NaN
        and infinities are stored as given.

        Raises TypeError for a missing or bad argument (for example
        "Clock.add() missing 1 required positional argument: 't'");
        RuntimeError("Already borrowed") while any other call holds the
        clock. Fails at once rather than wait for another thread.
        """
