"""The operations of the randomized run, as a table: each one draws its
choices from a stream's random generator (`choose`) and carries them out on
the module, checking every outcome (`run`); a failed check raises Violation.
"""

import gc
import importlib
import math
import sys
import threading
import time
import traceback
import weakref
from dataclasses import dataclass
from fractions import Fraction
from typing import Callable

from argument_objects import UnprintableKeyword
from binding_rules import SIGNATURES, binding_error
from foreign_receiver import rebind
from random_arguments import BOOL_ARGUMENTS, FLOAT_ARGUMENTS, LONGEST_SLEEP, SHAPES, on_a_thread
from random_models import ClockModel, Window
from random_outcomes import (
    CHANGE_REFUSED,
    DURATION_FAILURE,
    READ_REFUSED,
    Converts,
    Resumed,
    attempt,
    describe_outcome,
    refusal_problem,
)
from random_state import (
    FIELDS,
    LEDGER_CLOCKS,
    MODULE_NAME,
    PRIVATE_SLOTS,
    Private,
    Violation,
    call_object,
    check,
    expect_error,
)


# -- one call of a one-parameter callable ------------------------------------


def call_with_argument(stream, step, call, signature, argument, place, work, refusal=None, default=None, on=None):
    """Calls `call` with the step's argument in the step's shape and checks,
    in the module's order: the binding error, a refused access (`refusal`,
    on shared clocks), the conversion's outcome, then the work:
    `work(value, outcome, window)` returns what is wrong, or None."""
    if "numpy" in argument.tags and stream.env.numpy is None:
        stream.tally["skipped: no numpy"] += 1
        return
    made = argument.make(place)
    parameter = signature.parameters[0]
    shape = step["shape"]
    args, kwargs = SHAPES[shape][1](parameter, made)
    what = f"{signature.display} with {argument.name} ({shape})" + ("" if on is None else f" on {on}")
    unraisable = stream.unraisable_count()
    handled = sys.exception()
    window = Window()
    outcome = attempt(lambda: call(*args, **kwargs))
    window.close()
    unraisable = stream.unraisable_count() - unraisable
    binding = binding_error(signature, len(args), list(kwargs))
    if binding is not None:
        stream.tally["binding refused"] += 1
        expect_error(outcome, TypeError, binding, what)
        due = 1 if shape == "unprintable keyword" else 0
        stream.unraisable_due += due
        if unraisable != due:
            raise Violation(f"{what}: {unraisable} calls of the unraisable hook, {due} due")
        return
    if unraisable:
        raise Violation(f"{what}: {unraisable} unexpected calls of the unraisable hook")
    if refusal is not None and type(outcome[1]) is RuntimeError and str(outcome[1]) == refusal:
        stream.tally["access refused"] += 1
        return
    expected = argument.expect(place, made) if args or kwargs else Converts(default)
    if isinstance(expected, Converts):
        problem = work(expected.value, outcome, window)
    else:
        stream.tally["conversion refused"] += 1
        error = outcome[1]
        problem = "it returned" if error is None else expected.problem(error, made, parameter, place, handled)
        if isinstance(expected, Resumed):
            stream.resumed[traceback.format_exception_only(made.error)[-1]] += 1
    if problem is None and hasattr(made, "problem"):
        problem = made.problem()
    if problem is not None:
        raise Violation(f"{what}: {problem}; the call gave {describe_outcome(outcome)}")


def returns_none(outcome):
    return None if outcome == (None, None) else "expected None"


# -- the operations ----------------------------------------------------------


@dataclass(frozen=True)
class Operation:
    choose: Callable  # (rng, profile) -> the step's choices
    run: Callable  # (stream, step) -> None, or raises Violation


def slot(rng):
    return rng.randrange(PRIVATE_SLOTS)


def with_argument(pool):
    def choose(rng, profile):
        return {"slot": slot(rng), "argument": rng.choice(getattr(profile, pool)), "shape": profile.shape(rng)}

    return choose


def private_clock(stream, step):
    return stream.slots[step["slot"]]


def where(step, private):
    return f"the {private.kind} in slot {step['slot']}"


def run_construct(stream, step):
    kind = stream.env.kinds[step["kind"]]
    shape = step["shape"]
    args, kwargs = CONSTRUCTION_SHAPES[shape]
    unraisable = stream.unraisable_count()
    window = Window()
    if shape == "key that is no str":
        outcome = attempt(lambda: call_object(kind.cls, args, kwargs))
    else:
        outcome = attempt(lambda: kind.cls(*args, **kwargs))
    window.close()
    unraisable = stream.unraisable_count() - unraisable
    what = f"{step['kind']} constructed ({shape})"
    binding = None if kind.signature is None else binding_error(SIGNATURES[kind.signature], len(args), list(kwargs))
    due = 1 if binding is not None and shape == "unprintable keyword" else 0
    stream.unraisable_due += due
    if unraisable != due:
        raise Violation(f"{what}: {unraisable} calls of the unraisable hook, {due} due")
    if binding is not None:
        expect_error(outcome, TypeError, binding, what)
        return
    if shape == "key that is no str":  # the Python __new__ of the subclass takes keywords only by name
        expect_error(outcome, *stream.env.refusal("keys that are no str"), what)
        return
    clock, error = outcome
    if error is not None or type(clock) is not kind.cls:
        raise Violation(f"{what}: expected a new {kind.cls.__qualname__}, got {describe_outcome(outcome)}")
    stream.slots[step["slot"]] = Private(clock, kind.model(window), step["kind"])  # drops the old clock


CONSTRUCTION_SHAPES = {
    "no arguments": ((), {}),
    "one positional": ((None,), {}),
    "three positional": ((1, 2.0, "3"), {}),
    "keyword": ((), {"a": 1}),
    "surrogate keyword": ((), {"\udc80": 1}),
    # Not HostileKeyword: the Python __new__ of a subclass compares names.
    "unprintable keyword": ((), {UnprintableKeyword("newT"): 1}),
    "key that is no str": ((), {1: 2}),
}


def choose_construct(rng, profile):
    return {"slot": slot(rng), "kind": rng.choice(profile.kinds), "shape": profile.construction_shape(rng)}


def run_get_time(stream, step):
    private = private_clock(stream, step)
    place = stream.place(private.clock, "shared")

    def work(apply_zero, outcome, window):
        result, error = outcome
        expected = private.model.time(apply_zero, window)
        if error is not None or not isinstance(result, float) or not expected.admits(result):
            return f"expected getTime({apply_zero}) in {expected} ({private.model})"
        return None

    call_with_argument(stream, step, private.clock.getTime, SIGNATURES["getTime"],
                       BOOL_ARGUMENTS[step["argument"]], place, work, default=True, on=where(step, private))


def run_get_last_reset_time(stream, step):
    private = private_clock(stream, step)
    given = step["given"]
    # Called as a method, with its arguments written out: the interpreter
    # names the method by the class that defines it then.
    calls = {0: lambda: private.clock.getLastResetTime(), 1: lambda: private.clock.getLastResetTime(1),
             2: lambda: private.clock.getLastResetTime(1, 2)}
    outcome = attempt(calls[given])
    if given:
        kind, message = stream.env.refusal("no arguments", callable="MonotonicClock.getLastResetTime", given=given)
        expect_error(outcome, kind, message, f"getLastResetTime with {given} arguments")
        return
    result, error = outcome
    if error is not None:
        raise Violation(f"getLastResetTime() of {where(step, private)}: {describe_outcome(outcome)}")
    check(private.model.observe("_timeAtLastReset", result), f"getLastResetTime() of {where(step, private)}")


def run_read_field(stream, step):
    private = private_clock(stream, step)
    name = step["field"]
    result, error = attempt(lambda: getattr(private.clock, name))
    if error is not None:
        raise Violation(f"reading {name} of {where(step, private)}: {describe_outcome((result, error))}")
    check(private.model.observe(name, result), f"reading {where(step, private)}")


def run_write_field(stream, step):
    private = private_clock(stream, step)
    name = step["field"]
    if step["delete"]:
        outcome = attempt(lambda: delattr(private.clock, name))
        kind, message = stream.env.refusal("not deletable", name=name, owner="builtins.MonotonicClock")
    else:
        outcome = attempt(lambda: setattr(private.clock, name, 1.0))
        kind, message = stream.env.refusal("not writable", name=name, owner="builtins.MonotonicClock")
    expect_error(outcome, kind, message, f"{'deleting' if step['delete'] else 'assigning'} {name}")


def run_instance_attribute(stream, step):
    """Instances of the module's classes have no __dict__ and no weak
    references; Python subclasses have what their class statement gives."""
    private = private_clock(stream, step)
    cls = type(private.clock)
    name = step["attribute"]
    if name == "weak reference":
        outcome = attempt(lambda: weakref.ref(private.clock))
        allowed = "__weakref__" in dir(cls)
        refusal = stream.env.refusal("no weak reference", type=stream.env.type_name(cls))
    else:
        outcome = attempt(lambda: setattr(private.clock, name, 1))
        allowed = hasattr(private.clock, "__dict__") or name in getattr(cls, "__slots__", ())
        refusal = stream.env.refusal("no __dict__", type=stream.env.type_name(cls), name=name)
    if allowed:
        if outcome[1] is not None:
            raise Violation(f"{name} on a {cls.__qualname__}: {describe_outcome(outcome)}")
    else:
        expect_error(outcome, *refusal, f"{name} on a {cls.__qualname__}")


def change(method):
    """reset, add or addTime on a private clock; on a MonotonicClock it goes
    through the Clock class, which refuses the receiver."""

    def run(stream, step):
        private = private_clock(stream, step)
        if not isinstance(private.model, ClockModel):
            outcome = attempt(lambda: getattr(stream.module.Clock, method)(private.clock, 0.25))
            kind, message = stream.env.refusal("descriptor", method=method, owner="builtins.Clock",
                                               type=stream.env.type_name(type(private.clock)))
            expect_error(outcome, kind, message, f"Clock.{method} on a {private.kind}")
            return
        place = stream.place(private.clock, "exclusive")

        def work(value, outcome, window):
            if outcome != (None, None):
                return "expected None"
            if method == "reset":
                private.model.reset(value, window)
            elif method == "add":
                private.model.add(value)
            else:
                private.model.add_time(value)
            return None

        call_with_argument(stream, step, getattr(private.clock, method), SIGNATURES[method],
                           FLOAT_ARGUMENTS[step["argument"]], place, work, default=0.0, on=where(step, private))

    return run


def run_through_the_class(stream, step):
    """A method taken from its class, given the step's receiver."""
    method = step["method"]
    owner = stream.module.MonotonicClock if method in ("getTime", "getLastResetTime") else stream.module.Clock
    function = getattr(owner, method)
    arguments = () if method in ("getTime", "getLastResetTime") else (0.25,)
    private = private_clock(stream, step)
    receiver = {"the slot's clock": private.clock, "an int": 5, "none": None}[step["receiver"]]
    what = f"{owner.__name__}.{method} on {step['receiver']} ({where(step, private)})"
    if receiver is None:
        outcome = attempt(function)
        expect_error(outcome, *stream.env.refusal("unbound", callable=f"{owner.__name__}.{method}"), what)
        return
    window = Window()
    outcome = attempt(lambda: function(receiver, *arguments))
    window.close()
    if not isinstance(receiver, owner):
        refusal = stream.env.refusal("descriptor", method=method, owner=stream.env.type_name(owner),
                                     type=stream.env.type_name(type(receiver)))
        expect_error(outcome, *refusal, what)
        return
    result, error = outcome
    if error is not None or (method not in ("getTime", "getLastResetTime") and result is not None):
        raise Violation(f"{what}: {describe_outcome(outcome)}")
    if method == "getTime":
        expected = private.model.time(True, window)
        if not expected.admits(result):
            raise Violation(f"{what}: {result!r}, expected {expected} ({private.model})")
    elif method == "getLastResetTime":
        check(private.model.observe("_timeAtLastReset", result), what)
    else:
        getattr(private.model, {"reset": "reset", "add": "add", "addTime": "add_time"}[method])(
            *((0.25, window) if method == "reset" else (0.25,)))


def run_foreign_receiver(stream, step):
    """The module's own receiver check, reached by calling the native method
    with a receiver of another type (for reset, add and addTime "another
    object" is a MonotonicClock)."""
    method = step["method"]
    reads = method in ("getTime", "getLastResetTime")
    expected_class = "MonotonicClock" if reads else "Clock"
    receiver = {"None": None, "an int": 5, "a str": "clock",
                "another object": object() if reads else stream.module.MonotonicClock()}[step["receiver"]]
    bound = getattr(stream.module.Clock(), method)
    arguments = () if method in ("getTime", "getLastResetTime") else (1.0,)
    outcome = attempt(lambda: rebind(bound, receiver)(*arguments))
    shown = "'None'" if receiver is None else f"'{type(receiver).__qualname__}' object"
    expect_error(outcome, TypeError, f"{shown} is not an instance of '{expected_class}'",
                 f"{method} with the receiver {step['receiver']}")


def run_sleep(stream, step):
    name = step["function"]
    argument = FLOAT_ARGUMENTS[step["argument"]]

    def work(value, outcome, window):
        if math.isnan(value) or value >= 2.0**64:
            stream.reports[DURATION_FAILURE] += 1
            _, error = outcome
            if type(error) is stream.env.failure_class and error.args == (DURATION_FAILURE,):
                return None
            return f"expected InternalFailure({DURATION_FAILURE!r})"
        if outcome != (None, None):
            return "expected None"
        if value > LONGEST_SLEEP:
            raise AssertionError(f"{argument.name} sleeps too long for the run")
        elapsed = window.monotonic_after - window.monotonic_before
        target = round(Fraction(value) * 10**9) if value > 0 else 0
        if elapsed < target:
            return f"returned after {elapsed} ns, before the {target} ns asked for"
        return None

    call_with_argument(stream, step, getattr(stream.module, name), SIGNATURES[name], argument, stream.place(), work)


def run_collect_garbage(stream, step):
    gc.collect(step["generation"])


# An import finds its module in sys.modules once it has run; another
# thread must not take it out meanwhile.
REIMPORT = threading.Lock()


def run_reimport(stream, step):
    """A new module object from the same definition: new functions, the same
    classes."""
    with REIMPORT:
        old = sys.modules.pop(MODULE_NAME, None)
        new = importlib.import_module(MODULE_NAME)
    problems = [f"{name} is another class object" for name in ("MonotonicClock", "Clock")
                if getattr(new, name) is not getattr(stream.env.module, name)]
    if old is not None and new is not old and new.sleep is old.sleep:
        problems.append("the new module has the old sleep function")
    check("; ".join(problems) or None)
    stream.module = new


def module_attributes(module, failure_class):
    """(what, value, expected) of the module's fixed attributes."""
    mono, clock = module.MonotonicClock, module.Clock
    table = [
        ("__all__", module.__all__, ["sleepers", "sleep", "MonotonicClock", "Clock"]),
        ("type of __all__", type(module.__all__), list),
        ("InternalFailure is no module attribute", hasattr(module, "InternalFailure"), False),
        ("InternalFailure derives from BaseException only", (issubclass(failure_class, BaseException),
                                                             issubclass(failure_class, Exception)), (True, False)),
        ("InternalFailure('m').args", failure_class("m").args, ("m",)),
        ("class modules", (mono.__module__, clock.__module__), ("builtins", "builtins")),
        ("class names", (mono.__qualname__, clock.__qualname__), ("MonotonicClock", "Clock")),
        ("Clock.__mro__", clock.__mro__, (clock, mono, object)),
        ("class signatures", (mono.__text_signature__, clock.__text_signature__), ("()", "()")),
        ("_timeAtLastReset.__doc__", mono._timeAtLastReset.__doc__, ""),
    ]
    for name in ("sleep", "sleepers"):
        function = getattr(module, name)
        table.append((name, (function.__name__, function.__module__, function.__self__ is module,
                             function.__text_signature__, function.__doc__), (name, "tempolith", True, "(t)", None)))
    for owner, name, signature in [(mono, "getTime", "($self, applyZero=True)"),
                                   (mono, "getLastResetTime", "($self)"), (clock, "reset", "($self, newT=0)"),
                                   (clock, "add", "($self, t)"), (clock, "addTime", "($self, t)")]:
        table.append((f"{name}.__text_signature__", getattr(owner, name).__text_signature__, signature))
    return table


def run_module_attributes(stream, step):
    wrong = [f"{what} is {value!r}, not {expected!r}"
             for what, value, expected in module_attributes(stream.module, stream.env.failure_class)
             if value != expected]
    check("; ".join(wrong) or None)


class HeldAmount:
    """A shift of a shared clock that tells the clock's ExclusiveHolds when
    its conversion (which runs under the change's exclusive access) starts
    and ends, doing `during` in between."""

    def __init__(self, holds, amount, during):
        self.holds = holds
        self.amount = amount
        self.during = during
        self.seen = None

    def __float__(self):
        self.holds.enter()
        try:
            self.seen = self.during()
        finally:
            self.holds.leave()
        return self.amount


HOLD_FLAVOURS = {
    "plain": None,
    "held": lambda clock: None,
    "held, giving up the interpreter": lambda clock: time.sleep(0),
    "held, a thread reads it": lambda clock: refusal_problem(on_a_thread(lambda: attempt(clock.getTime)),
                                                             READ_REFUSED),
}


def run_shared_change(stream, step):
    """A shift of a shared clock, or a burst of the same shift: changes in a
    row meet the other threads' more often."""
    index = step["ledger"]
    ledger = stream.env.ledgers[index]
    amount = step["quarters"] / 4
    during = HOLD_FLAVOURS[step["flavour"]]
    value = amount if during is None else HeldAmount(ledger.holds, amount, lambda: during(ledger.clock))
    method = step["method"]
    what = f"{method}({amount}) on shared clock {index}, {step['flavour']}"
    for _ in range(step["times"]):
        outcome = attempt(lambda: getattr(ledger.clock, method)(value))
        if outcome == (None, None):
            stream.ledger[index] += amount if method == "add" else -amount
            stream.tally["shared change"] += 1
        elif problem := refusal_problem(outcome, CHANGE_REFUSED):
            raise Violation(f"{what}: {problem}")
        else:
            stream.tally["access refused"] += 1
        if isinstance(value, HeldAmount) and value.seen is not None:
            raise Violation(f"{what}, the thread's read: {value.seen}")
        if ledger.holds.overlaps:
            raise Violation(f"{what}: {ledger.holds.overlaps} overlaps of exclusive access on shared clock {index}")


SHARED_READS = {
    "getTime()": lambda clock: clock.getTime(),
    "getTime(False)": lambda clock: clock.getTime(False),
    "getLastResetTime()": lambda clock: clock.getLastResetTime(),
    "_timeAtLastReset": lambda clock: clock._timeAtLastReset,
    "_epochTimeAtLastReset": lambda clock: clock._epochTimeAtLastReset,
}


def run_shared_read(stream, step):
    index = step["ledger"]
    ledger = stream.env.ledgers[index]
    read = SHARED_READS[step["read"]]
    seen = ledger.holds.snapshot() if step["tracked"] else None
    window = Window()
    outcome = attempt(lambda: read(ledger.clock))
    window.close()
    what = f"{step['read']} of shared clock {index}"
    result, error = outcome
    if error is not None:
        if problem := refusal_problem(outcome, READ_REFUSED):
            raise Violation(f"{what}: {problem}")
        stream.tally["access refused"] += 1
        return
    if seen is not None:
        ledger.holds.count_read(seen)
        if ledger.holds.overlaps:
            raise Violation(f"{what} went through while a change held the clock throughout")
    if not isinstance(result, float):
        raise Violation(f"{what}: {describe_outcome(outcome)}")
    if step["read"] == "getTime(False)" and not ledger.model.elapsed(window).admits(result):
        raise Violation(f"{what}: {result!r}, expected {ledger.model.elapsed(window)}")


def run_shared_monotonic(stream, step):
    """A MonotonicClock that every thread reads: nothing ever holds it
    exclusively, so no read is refused, and its model is exact."""
    private = stream.env.monotonic
    name = step["read"]
    window = Window()
    outcome = attempt(lambda: SHARED_READS[name](private.clock))
    window.close()
    result, error = outcome
    if error is not None:
        raise Violation(f"{name} of the shared MonotonicClock: {describe_outcome(outcome)}")
    if name.startswith("getTime"):
        expected = private.model.time(name == "getTime()", window)
        if not expected.admits(result):
            raise Violation(f"{name} of the shared MonotonicClock: {result!r}, expected {expected}")
    else:
        field = "_timeAtLastReset" if name == "getLastResetTime()" else name
        if not private.model.field(field).admits(result):
            raise Violation(f"{name} of the shared MonotonicClock is {result!r}, not {private.model.field(field)}")


def run_wild(stream, step):
    """Anything on a clock that every thread changes: only the outcome's
    kind is checked, and a refused access is always allowed."""
    clock = stream.env.wild
    method = step["method"]
    if method == "getTime":
        place = stream.place(clock, "shared")
        argument, refusal, default = BOOL_ARGUMENTS[step["argument"]], READ_REFUSED, True

        def work(value, outcome, window):
            return None if isinstance(outcome[0], float) else "expected a float"
    else:
        place = stream.place(clock, "exclusive")
        argument, refusal, default = FLOAT_ARGUMENTS[step["argument"]], CHANGE_REFUSED, 0.0

        def work(value, outcome, window):
            return returns_none(outcome)

    call_with_argument(stream, step, getattr(clock, method), SIGNATURES[method], argument, place, work,
                       refusal=refusal, default=default)


def choose_wild(rng, profile):
    method = rng.choice(("getTime", "reset", "add", "addTime"))
    pool = profile.bools if method == "getTime" else profile.floats
    return {"method": method, "argument": rng.choice(pool), "shape": profile.shape(rng)}


OPERATIONS = {
    "construct": Operation(choose_construct, run_construct),
    "getTime": Operation(with_argument("bools"), run_get_time),
    "getLastResetTime": Operation(lambda rng, profile: {
        "slot": slot(rng), "given": 0 if profile.plain else rng.choice((0, 0, 0, 1, 2))},
                                  run_get_last_reset_time),
    "read field": Operation(lambda rng, profile: {"slot": slot(rng), "field": rng.choice(FIELDS)}, run_read_field),
    "write field": Operation(lambda rng, profile: {"slot": slot(rng), "field": rng.choice(FIELDS),
                                                    "delete": rng.random() < 0.3}, run_write_field),
    "instance attribute": Operation(lambda rng, profile: {"slot": slot(rng), "attribute": rng.choice(
        ("note", "x", "weak reference"))}, run_instance_attribute),
    "reset": Operation(with_argument("floats"), change("reset")),
    "add": Operation(with_argument("floats"), change("add")),
    "addTime": Operation(with_argument("floats"), change("addTime")),
    "through the class": Operation(lambda rng, profile: {
        "slot": slot(rng), "method": rng.choice(("getTime", "getLastResetTime", "reset", "add", "addTime")),
        "receiver": rng.choice(("the slot's clock", "the slot's clock", "an int", "none"))}, run_through_the_class),
    "foreign receiver": Operation(lambda rng, profile: {
        "method": rng.choice(("getTime", "getLastResetTime", "reset", "add", "addTime")),
        "receiver": rng.choice(("None", "an int", "a str", "another object"))}, run_foreign_receiver),
    "sleep": Operation(lambda rng, profile: {"function": rng.choice(("sleep", "sleepers")),
                                             "argument": rng.choice(profile.sleeps), "shape": profile.shape(rng)},
                       run_sleep),
    "collect garbage": Operation(lambda rng, profile: {"generation": rng.choice((0, 1, 2))}, run_collect_garbage),
    "reimport": Operation(lambda rng, profile: {}, run_reimport),
    "module attributes": Operation(lambda rng, profile: {}, run_module_attributes),
    "shared change": Operation(lambda rng, profile: {
        "ledger": rng.randrange(LEDGER_CLOCKS), "method": rng.choice(("add", "addTime")),
        "quarters": rng.randint(-8, 8), "flavour": rng.choice(profile.hold_flavours),
        "times": rng.choice((1, 1, 1, 20))}, run_shared_change),
    "shared read": Operation(lambda rng, profile: {
        "ledger": rng.randrange(LEDGER_CLOCKS), "read": rng.choice(tuple(SHARED_READS)),
        "tracked": profile.tracked_reads and rng.random() < 0.5}, run_shared_read),
    "shared MonotonicClock": Operation(lambda rng, profile: {"read": rng.choice(tuple(SHARED_READS))},
                                       run_shared_monotonic),
    "anything on a shared clock": Operation(choose_wild, run_wild),
}
