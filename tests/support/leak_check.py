"""Reference and memory-block leak check of every public path of tempolith.

Run under a debug interpreter (sys.gettotalrefcount) with the debug build of
the module on sys.path:

    python3.14d tests/support/leak_check.py BUILD_DIR [SCENARIO...]

Each scenario is one call, repeated: first to warm up caches, then counted.
Prints one JSON object {scenario: [reference growth, block growth, calls]}
(growth as a magnitude).
Importing this file does not import tempolith.
"""

import ctypes
import gc
import json
import math
import sys
import traceback

from argument_objects import FloatReturnsStr, FloatSubclass, IndexOnly, TypeErrorFromKeyError

tempolith = None  # set by main()


class FloatRaisesValueError:
    def __float__(self):
        raise ValueError("no float")


class FloatRaisesInternalFailure:
    def __init__(self, failure):
        self.failure = failure

    def __float__(self):
        # A re-raised instance would keep growing its traceback.
        raise self.failure.with_traceback(None)


class ReentrantReader:
    """A float whose conversion reads the clock being changed."""

    def __init__(self):
        self.clock = None
        self.seen = None

    def __float__(self):
        try:
            self.clock.getTime()
        except RuntimeError as error:
            self.seen = error
        try:
            self.clock.add(1.0)
        except RuntimeError as error:
            self.seen = error
        return 0.5


def internal_failure():
    try:
        tempolith.sleep(math.nan)
    except BaseException as failure:  # noqa: BLE001 - InternalFailure derives from BaseException
        return failure
    raise AssertionError("sleep(nan) did not fail")


def expecting(kind, call, *args, **kwargs):
    """A scenario step: `call` must raise `kind` (None: must succeed)."""

    def step():
        if kind is None:
            call(*args, **kwargs)
            return
        try:
            call(*args, **kwargs)
        except kind:
            return
        raise AssertionError(f"{call!r} did not raise {kind.__name__}")

    return step


def scenarios():
    """name -> (calls to count, step). Built after tempolith is imported."""
    t = tempolith
    failure_class = type(internal_failure())
    clock = t.Clock()
    monotonic = t.MonotonicClock()
    reentrant = ReentrantReader()
    reentrant.clock = clock

    class SubClock(t.Clock):
        pass

    def reimport():
        del sys.modules["tempolith"]
        __import__("tempolith")

    def reset_reentrant():
        clock.reset(reentrant)
        assert isinstance(reentrant.seen, RuntimeError)

    resumed = FloatRaisesInternalFailure(internal_failure())

    def through_excepthook(step):
        """`step` with the resumed failure's display going to an exception
        hook of Python code's, which formats its last line and writes
        nothing, so that the path can be counted over many calls."""

        def hooked():
            sys.excepthook = lambda kind, value, _: traceback.format_exception_only(kind, value)
            try:
                step()
            finally:
                sys.excepthook = sys.__excepthook__

        return hooked
    fast = 2000
    slow = 300  # paths that write to standard error on every call
    table = {}
    for name in ("sleep", "sleepers"):
        f = getattr(t, name)
        table |= {
            f"{name}: zero": (fast, expecting(None, f, 0.0)),
            f"{name}: negative int": (fast, expecting(None, f, -5)),
            f"{name}: tiny by keyword": (fast, expecting(None, f, t=1e-10)),
            f"{name}: float subclass": (fast, expecting(None, f, FloatSubclass(-1.0))),
            f"{name}: __index__": (fast, expecting(None, f, IndexOnly(-3))),
            f"{name}: missing": (fast, expecting(TypeError, f)),
            f"{name}: too many": (fast, expecting(TypeError, f, 1, 2)),
            f"{name}: unexpected keyword": (fast, expecting(TypeError, f, x=1)),
            f"{name}: surrogate keyword": (fast, expecting(TypeError, f, **{"\ud800": 1})),
            f"{name}: multiple values": (fast, expecting(TypeError, f, 1, t=2)),
            f"{name}: str": (fast, expecting(TypeError, f, "1")),
            f"{name}: None": (fast, expecting(TypeError, f, None)),
            f"{name}: huge int": (fast, expecting(OverflowError, f, 10**400)),
            f"{name}: __float__ raises ValueError": (fast, expecting(ValueError, f, FloatRaisesValueError())),
            f"{name}: __float__ raises TypeError from": (
                fast,
                expecting(TypeError, f, TypeErrorFromKeyError()),
            ),
            f"{name}: __float__ returns str": (fast, expecting(TypeError, f, FloatReturnsStr())),
            f"{name}: NaN": (slow, expecting(failure_class, f, math.nan)),
            f"{name}: infinity": (slow, expecting(failure_class, f, math.inf)),
            f"{name}: resumed InternalFailure": (slow, expecting(failure_class, f, resumed)),
        }
    table |= {
        "sleep: short real wait": (200, expecting(None, t.sleep, 1e-6)),
        "MonotonicClock()": (fast, expecting(None, t.MonotonicClock)),
        "MonotonicClock(1)": (fast, expecting(TypeError, t.MonotonicClock, 1)),
        "MonotonicClock(a=1)": (fast, expecting(TypeError, t.MonotonicClock, a=1)),
        "Clock()": (fast, expecting(None, t.Clock)),
        "Clock(x=1, y=2)": (fast, expecting(TypeError, t.Clock, x=1, y=2)),
        "subclass()": (fast, expecting(None, SubClock)),
        "subclass(1)": (fast, expecting(TypeError, SubClock, 1)),
        "getTime()": (fast, expecting(None, monotonic.getTime)),
        "getTime(False)": (fast, expecting(None, monotonic.getTime, False)),
        "getTime(applyZero=True)": (fast, expecting(None, monotonic.getTime, applyZero=True)),
        "getTime(1)": (fast, expecting(TypeError, monotonic.getTime, 1)),
        "getTime(None)": (fast, expecting(TypeError, monotonic.getTime, None)),
        "getTime(True, 1)": (fast, expecting(TypeError, monotonic.getTime, True, 1)),
        "getTime(x=1)": (fast, expecting(TypeError, monotonic.getTime, x=1)),
        "getTime(True, applyZero=True)": (fast, expecting(TypeError, monotonic.getTime, True, applyZero=True)),
        "getLastResetTime()": (fast, expecting(None, clock.getLastResetTime)),
        "getLastResetTime(1)": (fast, expecting(TypeError, clock.getLastResetTime, 1)),
        "_timeAtLastReset": (fast, expecting(None, getattr, clock, "_timeAtLastReset")),
        "_epochTimeAtLastReset": (fast, expecting(None, getattr, monotonic, "_epochTimeAtLastReset")),
        "set _timeAtLastReset": (fast, expecting(AttributeError, setattr, clock, "_timeAtLastReset", 1.0)),
        "reset()": (fast, expecting(None, clock.reset)),
        "reset(1.5)": (fast, expecting(None, clock.reset, 1.5)),
        "reset(newT=2)": (fast, expecting(None, clock.reset, newT=2)),
        "reset(None)": (fast, expecting(TypeError, clock.reset, None)),
        "reset(1, 2)": (fast, expecting(TypeError, clock.reset, 1, 2)),
        "reset(huge int)": (fast, expecting(OverflowError, clock.reset, 10**400)),
        "reset(re-entrant)": (fast, reset_reentrant),
        "add(1.5)": (fast, expecting(None, clock.add, 1.5)),
        "add()": (fast, expecting(TypeError, clock.add)),
        "add('x')": (fast, expecting(TypeError, clock.add, "x")),
        "add(__float__ raises TypeError from)": (fast, expecting(TypeError, clock.add, TypeErrorFromKeyError())),
        "addTime(t=0.5)": (fast, expecting(None, clock.addTime, t=0.5)),
        "addTime(1, t=1)": (fast, expecting(TypeError, clock.addTime, 1, t=1)),
        "addTime(ValueError)": (fast, expecting(ValueError, clock.addTime, FloatRaisesValueError())),
        "addTime(resumed InternalFailure)": (slow, expecting(failure_class, clock.addTime, resumed)),
        "sleep(resumed InternalFailure) through sys.excepthook": (
            fast,
            through_excepthook(expecting(failure_class, t.sleep, resumed)),
        ),
        "Clock.reset(MonotonicClock())": (fast, expecting(TypeError, t.Clock.reset, monotonic)),
        "re-import": (1000, reimport),
    }
    try:
        import numpy
    except ImportError:
        pass
    else:
        table["getTime(numpy.bool_)"] = (fast, expecting(None, monotonic.getTime, numpy.bool_(False)))
    return table


# A step that leaks exactly one reference per call: the check must see it.
_leaked = object()


def _leak_one_reference():
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(_leaked))


def silence_the_interpreters_display():
    """The interpreter shows an exception that reaches its own display (by
    sys.__excepthook__, or where the module cannot look sys.excepthook up)
    with the traceback module, whose caches fill by a different amount from
    one run to the next. The counts are for the module: that display writes
    nothing here."""
    import traceback

    traceback._print_exception_bltin = lambda exception: None


def counted_round(step, calls):
    gc.collect()
    refs = sys.gettotalrefcount()
    blocks = sys.getallocatedblocks()
    for _ in range(calls):
        step()
    gc.collect()
    return sys.gettotalrefcount() - refs, sys.getallocatedblocks() - blocks


def measure(step, calls):
    """The smallest growth of three counted rounds after a warm-up: a leak
    grows in every round, a cache that fills late only in some (the import
    machinery's, on a busy machine, over two rounds of re-imports)."""
    for _ in range(calls):  # warm-up: caches, interned names, free lists
        step()
    rounds = [counted_round(step, calls) for _ in range(3)]
    return [min(abs(r[0]) for r in rounds), min(abs(r[1]) for r in rounds), calls]


def main(argv):
    global tempolith
    sys.path.insert(0, argv[1])
    import tempolith as imported

    tempolith = imported
    silence_the_interpreters_display()
    table = scenarios()
    table["self-check: one reference per call"] = (2000, _leak_one_reference)
    wanted = argv[2:] or list(table)
    results = {name: measure(table[name][1], table[name][0]) for name in wanted}
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main(sys.argv)
