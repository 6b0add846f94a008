"""The argument values of the randomized run, by name, and the call shapes
that pass them.

Each value is made afresh for every step by `make(place)`, where the place
says what a re-entrant value needs: the module, the receiver of the call
(None for sleep), the access that the call holds while it converts, the
InternalFailure class and numpy (None where it does not load). Each value
says what the module must make of it (`expect`): the float or boolean it
converts to, or the exception the call raises, with the exact message.
Nothing here imports tempolith.
"""

import functools
import gc
import threading
import time
from dataclasses import dataclass, field
from decimal import Decimal
from fractions import Fraction
from typing import Callable

from argument_objects import (
    BoolRaises,
    FloatRaises,
    FloatReturnsInt,
    FloatReturnsStr,
    FloatSubclass,
    IndexOnly,
    IndexRaises,
    NumpyLikeBool,
    NumpyLikeBoolWithoutTruth,
    TypeErrorFromKeyError,
    TypeErrorSubclass,
    UnprintableKeyword,
    interpreter_truth_error,
    named_like_numpy_bool,
)
from random_outcomes import (
    CHANGE_REFUSED,
    READ_REFUSED,
    UNWRAPPED,
    Converts,
    PassedOn,
    Refused,
    Resumed,
    attempt,
    describe_outcome,
    interpreter_float_outcome,
    not_a_bool,
    refusal_problem,
)

INNER_SLEEP = 1e-5
REENTRANT_VALUE = 2.0**-12  # short enough to sleep


@dataclass
class Place:
    module: object
    failure_class: type
    numpy: object
    receiver: object = None
    holding: str | None = None  # "exclusive", "shared" or None while converting
    is_clock: bool = False  # the receiver has reset, add and addTime


# -- values that call back ---------------------------------------------------


class Reentrant:
    """A value whose conversion first runs `inner` (which may call the
    module on the receiver of the very call that converts it) and records
    its outcome; `problem` then says whether that outcome was the due one."""

    def __init__(self, inner, due, value):
        self.inner = inner
        self.due = due  # outcome -> problem or None
        self.value = value
        self.seen = None

    def convert(self):
        self.seen = self.inner()
        return self.value

    def __float__(self):
        return self.convert()

    def problem(self):
        if self.seen is None:
            return None  # the call failed before it converted
        problem = self.due(self.seen)
        return None if problem is None else f"inside the conversion, {problem}"


@named_like_numpy_bool
class ReentrantTruth(Reentrant):
    def __bool__(self):
        return self.convert()


def on_a_thread(call):
    """Runs `call` on a new thread and waits for it."""
    box = []
    thread = threading.Thread(target=lambda: box.append(call()))
    thread.start()
    thread.join()
    return box[0]


def read_inner(place):
    """Reads the receiver (a fresh clock for sleep): refused while the call
    holds it exclusively."""
    clock = place.receiver if place.receiver is not None else place.module.MonotonicClock()

    def due(outcome):
        if place.holding == "exclusive":
            return refusal_problem(outcome, READ_REFUSED)
        return None if isinstance(outcome[0], float) else f"expected a float, got {describe_outcome(outcome)}"

    return (lambda: attempt(clock.getTime)), due


def change_inner(place):
    """Adds to the receiver (a fresh clock for sleep; nothing for a receiver
    that has no add): refused while the call holds it at all."""
    if place.receiver is None:
        clock = place.module.Clock()
    elif place.is_clock:
        clock = place.receiver
    else:
        return (lambda: (None, None)), lambda outcome: None

    def due(outcome):
        if place.holding is not None:
            return refusal_problem(outcome, CHANGE_REFUSED)
        return None if outcome == (None, None) else f"expected None, got {describe_outcome(outcome)}"

    return (lambda: attempt(lambda: clock.add(1.0))), due


def sleep_inner(place):
    """Sleeps a little inside the conversion; never less than asked."""

    def sleep():
        started = time.monotonic_ns()
        outcome = attempt(lambda: place.module.sleep(INNER_SLEEP))
        return outcome, time.monotonic_ns() - started

    def due(seen):
        outcome, elapsed = seen
        if outcome != (None, None):
            return f"the inner sleep gave {describe_outcome(outcome)}"
        if elapsed < round(Fraction(INNER_SLEEP) * 10**9):
            return f"the inner sleep({INNER_SLEEP}) returned after {elapsed} ns"
        return None

    return sleep, due


def reentrant(what, thread=False, truth=False):
    def make(place):
        inner, due = what(place)
        if thread:
            run = inner
            inner = lambda: on_a_thread(run)  # noqa: E731
        return (ReentrantTruth if truth else Reentrant)(inner, due, False if truth else REENTRANT_VALUE)

    return make


def side_effect(action):
    """A value whose conversion does `action` first (it gives up the
    interpreter, or collects garbage)."""

    def make(place):
        return Reentrant(lambda: (action(), None), lambda seen: None, REENTRANT_VALUE)

    return make


class FloatReturnsMinusOne:
    def __float__(self):
        return -1.0


class Unprintable:
    def __str__(self):
        raise ValueError("no text")


class FailingTruth(NumpyLikeBool):
    """A numpy-like boolean whose truth slot raises `error` (kept as `error`,
    as Resumed looks for it)."""

    def __init__(self, error):
        super().__init__(error)
        self.error = error


named_like_numpy_bool(FailingTruth)


# -- the tables --------------------------------------------------------------


@dataclass(frozen=True)
class Argument:
    name: str
    make: Callable  # place -> the value
    expect: Callable  # (place, value) -> Converts or an exception outcome
    tags: frozenset = field(default_factory=frozenset)


def constant(name, value, converted, *tags):
    return Argument(name, lambda place: value, lambda place, made: Converts(converted), frozenset(tags))


def oracle(name, make, *tags):
    """A value without side effects whose conversion the interpreter's own
    routine decides."""
    return Argument(name, make, lambda place, made: interpreter_float_outcome(made), frozenset(tags))


def raising(name, make, outcome, *tags):
    return Argument(name, make, lambda place, made: outcome, frozenset(tags))


def reentrant_float(name, make, *tags):
    return Argument(name, make, lambda place, made: Converts(REENTRANT_VALUE), frozenset({"sleep", *tags}))


def numpy_value(name, make, *tags):
    return oracle(name, lambda place: make(place.numpy), "numpy", "new numpy object", *tags)


@functools.cache
def failure_subclass(failure_class):
    """One subclass of the InternalFailure class for the whole run. A class
    made in each step instead, on several threads at once while collections
    free those of earlier steps, meets a race of free-threaded CPython 3.14
    on the base class's tp_subclasses (add_subclass against remove_subclass),
    which shows without the module: a ThreadSanitizer report, or a crash."""
    return type("InternalFailureSubclass", (failure_class,), {})


class FailureSubclassRaiser:
    """Raises an instance of a subclass of InternalFailure, which is no
    InternalFailure to the module."""

    def __init__(self, failure_class):
        self.error = failure_subclass(failure_class)("from a subclass")

    def __float__(self):
        raise self.error


# Tags: plain (for the model check), sleep (bounded or refused as a sleep
# argument), thread (starts a thread), resumes (writes the resumed lines),
# numpy (needs numpy), new numpy object (a numpy scalar or array made for
# the step; on the debug interpreter each one grows the total reference
# count by itself, module or not).
FLOAT_ARGUMENTS = {argument.name: argument for argument in [
    constant("0.0", 0.0, 0.0, "plain", "sleep"),
    constant("-0.0", -0.0, -0.0, "plain", "sleep"),
    constant("0.25", 0.25, 0.25, "plain"),
    constant("1.5", 1.5, 1.5, "plain"),
    constant("-2.75", -2.75, -2.75, "plain", "sleep"),
    constant("0.1", 0.1, 0.1, "plain"),
    constant("1e-05", 1e-05, 1e-05, "plain", "sleep"),
    constant("0.0002", 0.0002, 0.0002, "sleep"),
    constant("0.0005", 0.0005, 0.0005, "sleep"),
    constant("0.002", 0.002, 0.002, "sleep"),
    constant("2**-10", 2.0**-10, 2.0**-10, "sleep"),
    constant("3*2**-10", 3 * 2.0**-10, 3 * 2.0**-10, "sleep"),
    constant("int 3", 3, 3.0, "plain"),
    constant("int -7", -7, -7.0, "plain", "sleep"),
    constant("True", True, 1.0, "plain"),
    constant("False", False, 0.0, "plain", "sleep"),
    constant("subnormal 1e-310", 1e-310, 1e-310, "sleep"),
    constant("smallest subnormal", 5e-324, 5e-324, "sleep"),
    constant("-1e-310", -1e-310, -1e-310, "sleep"),
    constant("1e-10", 1e-10, 1e-10, "sleep"),
    constant("nan", float("nan"), float("nan"), "sleep"),
    constant("-nan", -float("nan"), -float("nan"), "sleep"),
    constant("inf", float("inf"), float("inf"), "sleep"),
    constant("-inf", float("-inf"), float("-inf"), "sleep"),
    constant("largest float", 1.7976931348623157e308, 1.7976931348623157e308, "sleep"),
    constant("-largest float", -1.7976931348623157e308, -1.7976931348623157e308, "sleep"),
    constant("2.0**64", 2.0**64, 2.0**64, "sleep"),
    constant("1e20", 1e20, 1e20, "sleep"),
    constant("int 2**63", 2**63, float(2**63)),
    constant("int 2**64", 2**64, float(2**64), "sleep"),
    constant("int -2**63", -(2**63), float(-(2**63)), "sleep"),
    constant("int 2**53+1", 2**53 + 1, float(2**53 + 1)),
    oracle("int 10**400", lambda place: 10**400, "sleep"),
    oracle("int -10**400", lambda place: -(10**400), "sleep"),
    Argument("float subclass 2.5", lambda place: FloatSubclass(2.5), lambda place, made: Converts(2.5)),
    Argument("float subclass nan", lambda place: FloatSubclass("nan"), lambda place, made: Converts(float("nan")),
             frozenset({"sleep"})),
    Argument("__index__ 7", lambda place: IndexOnly(7), lambda place, made: Converts(7.0)),
    Argument("__index__ -3", lambda place: IndexOnly(-3), lambda place, made: Converts(-3.0), frozenset({"sleep"})),
    Argument("__index__ 2**70", lambda place: IndexOnly(2**70), lambda place, made: Converts(float(2**70)),
             frozenset({"sleep"})),
    oracle("__index__ 10**400", lambda place: IndexOnly(10**400), "sleep"),
    oracle("__index__ returns str", lambda place: IndexOnly("x"), "sleep"),
    oracle("Fraction 1/3", lambda place: Fraction(1, 3)),
    oracle("Decimal -1.5", lambda place: Decimal("-1.5"), "sleep"),
    oracle("Decimal sNaN", lambda place: Decimal("sNaN"), "sleep"),
    oracle("None", lambda place: None, "sleep"),
    oracle("str", lambda place: "1", "sleep"),
    oracle("bytes", lambda place: b"1", "sleep"),
    oracle("complex", lambda place: 1j, "sleep"),
    oracle("list", lambda place: [1.0], "sleep"),
    oracle("object()", lambda place: object(), "sleep"),
    oracle("__float__ returns str", lambda place: FloatReturnsStr(), "sleep"),
    oracle("__float__ returns int", lambda place: FloatReturnsInt(), "sleep"),
    Argument("__float__ returns -1.0", lambda place: FloatReturnsMinusOne(), lambda place, made: Converts(-1.0),
             frozenset({"sleep"})),
    raising("__index__ raises ValueError", lambda place: IndexRaises(), Refused(ValueError, "no index"), "sleep"),
    raising("__float__ raises ValueError", lambda place: FloatRaises(ValueError("no float")), PassedOn("error"),
            "sleep"),
    raising("__float__ raises KeyError", lambda place: FloatRaises(KeyError("k")), PassedOn("error"), "sleep"),
    raising("__float__ raises TypeError", lambda place: FloatRaises(TypeError("plain")),
            Refused(TypeError, "plain", wrapped=True), "sleep"),
    raising("__float__ raises a TypeError subclass", lambda place: FloatRaises(TypeErrorSubclass("sub")),
            PassedOn("error"), "sleep"),
    raising("__float__ raises TypeError from KeyError", lambda place: TypeErrorFromKeyError(),
            Refused(TypeError, "bad", wrapped=True, cause=TypeErrorFromKeyError.cause), "sleep"),
    raising("__float__ raises KeyboardInterrupt", lambda place: FloatRaises(KeyboardInterrupt("stop")),
            PassedOn("error"), "sleep"),
    raising("__float__ raises InternalFailure",
            lambda place: FloatRaises(place.failure_class("raised by Python code")),
            Resumed("raised by Python code"), "sleep", "resumes"),
    raising("__float__ raises an unprintable InternalFailure",
            lambda place: FloatRaises(place.failure_class(Unprintable())), Resumed(UNWRAPPED), "sleep", "resumes"),
    raising("__float__ raises an InternalFailure subclass", lambda place: FailureSubclassRaiser(place.failure_class),
            PassedOn("error"), "sleep"),
    reentrant_float("__float__ reads the receiver", reentrant(read_inner)),
    reentrant_float("__float__ changes the receiver", reentrant(change_inner)),
    reentrant_float("__float__ sleeps", reentrant(sleep_inner)),
    reentrant_float("__float__ gives up the interpreter", side_effect(lambda: time.sleep(0))),
    reentrant_float("__float__ collects garbage", side_effect(gc.collect)),
    reentrant_float("__float__ reads the receiver on a thread", reentrant(read_inner, thread=True), "thread"),
    reentrant_float("__float__ changes the receiver on a thread", reentrant(change_inner, thread=True), "thread"),
    reentrant_float("__float__ sleeps on a thread", reentrant(sleep_inner, thread=True), "thread"),
    numpy_value("numpy float64 0.5", lambda numpy: numpy.float64(0.5)),
    numpy_value("numpy float64 nan", lambda numpy: numpy.float64("nan"), "sleep"),
    numpy_value("numpy float32 1e-5", lambda numpy: numpy.float32(1e-5), "sleep"),
    numpy_value("numpy int64 -2", lambda numpy: numpy.int64(-2), "sleep"),
    numpy_value("numpy bool True", lambda numpy: numpy.bool_(True)),
    numpy_value("numpy 0-d array", lambda numpy: numpy.array(-0.25), "sleep"),
    numpy_value("numpy array of two", lambda numpy: numpy.array([1.0, 2.0]), "sleep"),
]}

# The values that a sleep with them either refuses or ends within this.
LONGEST_SLEEP = 0.003

BOOL_ARGUMENTS = {argument.name: argument for argument in [
    Argument("True", lambda place: True, lambda place, made: Converts(True), frozenset({"plain"})),
    Argument("False", lambda place: False, lambda place, made: Converts(False), frozenset({"plain"})),
    Argument("int 1", lambda place: 1, lambda place, made: not_a_bool(made)),
    Argument("int 0", lambda place: 0, lambda place, made: not_a_bool(made)),
    Argument("None", lambda place: None, lambda place, made: not_a_bool(made)),
    Argument("float 1.0", lambda place: 1.0, lambda place, made: not_a_bool(made)),
    Argument("str", lambda place: "True", lambda place, made: not_a_bool(made)),
    Argument("__bool__ raises", lambda place: BoolRaises(), lambda place, made: not_a_bool(made)),
    Argument("numpy bool True", lambda place: place.numpy.bool_(True), lambda place, made: Converts(True),
             frozenset({"numpy"})),
    Argument("numpy bool False", lambda place: place.numpy.bool_(False), lambda place, made: Converts(False),
             frozenset({"numpy"})),
    Argument("numpy int64 1", lambda place: place.numpy.int64(1), lambda place, made: not_a_bool(made),
             frozenset({"numpy", "new numpy object"})),
    Argument("numpy-like True", lambda place: NumpyLikeBool(True), lambda place, made: Converts(True)),
    Argument("numpy-like False", lambda place: NumpyLikeBool(False), lambda place, made: Converts(False)),
    raising("numpy-like raises ValueError", lambda place: NumpyLikeBool(ValueError("no truth")), PassedOn("truth")),
    raising("numpy-like raises TypeError", lambda place: NumpyLikeBool(TypeError("no truth")),
            Refused(TypeError, "no truth", wrapped=True)),
    raising("numpy-like raises KeyboardInterrupt", lambda place: NumpyLikeBool(KeyboardInterrupt()),
            PassedOn("truth")),
    Argument("numpy-like returns 2", lambda place: NumpyLikeBool(2),
             lambda place, made: Refused(TypeError, str(interpreter_truth_error(made)), wrapped=True)),
    raising("numpy-like without truth", lambda place: NumpyLikeBoolWithoutTruth(),
            Refused(TypeError, "object of type '<class 'numpy.bool'>' does not define a '__bool__' conversion",
                    wrapped=True)),
    Argument("numpy-like raises InternalFailure",
             lambda place: FailingTruth(place.failure_class("raised by __bool__")),
             lambda place, made: Resumed("raised by __bool__"), frozenset({"resumes"})),
    Argument("numpy-like reads the receiver", reentrant(read_inner, truth=True),
             lambda place, made: Converts(False)),
    Argument("numpy-like changes the receiver", reentrant(change_inner, truth=True),
             lambda place, made: Converts(False)),
    Argument("numpy-like reads the receiver on a thread", reentrant(read_inner, thread=True, truth=True),
             lambda place, made: Converts(False), frozenset({"thread"})),
]}



# -- how the value is passed -------------------------------------------------


class HostileKeyword(UnprintableKeyword):
    """A keyword name that refuses comparison and printing: the module
    matches keywords by their text alone, and shows an unexpected one as
    unprintable."""

    def __eq__(self, other):
        raise ValueError("no comparison")

    __hash__ = str.__hash__


# name -> (weight, how the value `v` goes to a callable whose parameter is `p`)
SHAPES = {
    "positional": (6, lambda p, v: ((v,), {})),
    "keyword": (4, lambda p, v: ((), {p: v})),
    "omitted": (2, lambda p, v: ((), {})),
    "two positional": (1, lambda p, v: ((v, v), {})),
    "positional and keyword": (1, lambda p, v: ((v,), {p: v})),
    "unexpected keyword": (1, lambda p, v: ((), {"x": v})),
    "keyword and unexpected": (1, lambda p, v: ((), {p: v, "T": v})),
    "surrogate keyword": (1, lambda p, v: ((), {"\ud800" + p: v})),
    "str subclass keyword": (1, lambda p, v: ((), {HostileKeyword(p): v})),
    "unprintable keyword": (1, lambda p, v: ((), {HostileKeyword(p + "_"): v})),
}
