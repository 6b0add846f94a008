"""Hostile arguments for every callable: each gets its documented exception
with the exact message, and the module keeps working afterwards."""

import ctypes
import math
import sys

import pytest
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
    interpreter_float_error,
    interpreter_truth_error,
)


@pytest.fixture(autouse=True)
def module_still_works(tempolith):
    yield
    tempolith.sleep(0.0005)
    tempolith.sleepers(t=0)
    fresh = tempolith.Clock()
    fresh.add(1.0)
    assert fresh.getLastResetTime() == 1.0
    assert tempolith.MonotonicClock().getTime(False) >= 0.0


def fields(clock):
    return clock._timeAtLastReset, clock._epochTimeAtLastReset


# (callable, parameter name) for every float parameter; the clock methods
# run on a clock that the test makes itself. A fixture's value would be
# shared by the threads of a parallel run, and one thread's exclusive access
# would then refuse another thread's call on it.
FLOAT_PARAMETERS = [
    ("sleep", "t"),
    ("sleepers", "t"),
    ("Clock.reset", "newT"),
    ("Clock.add", "t"),
    ("Clock.addTime", "t"),
]


def caller(tempolith, clock, name):
    if name.startswith("Clock."):
        return getattr(clock, name.removeprefix("Clock."))
    return getattr(tempolith, name)


# Hostile values for a float parameter, with the exception type, the message
# (the interpreter's own where it words it) and whether it comes after
# "argument '{name}': ".
FLOAT_REFUSALS = [
    (None, TypeError, str(interpreter_float_error(None)), True),
    ("1", TypeError, str(interpreter_float_error("1")), True),
    (b"1", TypeError, str(interpreter_float_error(b"1")), True),
    (1j, TypeError, str(interpreter_float_error(1j)), True),
    (10**400, OverflowError, str(interpreter_float_error(10**400)), False),
    (-(10**400), OverflowError, str(interpreter_float_error(-(10**400))), False),
    (FloatRaises(ValueError("no float")), ValueError, "no float", False),
    (FloatRaises(KeyError("k")), KeyError, "'k'", False),
    (FloatRaises(TypeErrorSubclass("sub")), TypeErrorSubclass, "sub", False),
    (FloatRaises(TypeError("plain")), TypeError, "plain", True),
    (FloatReturnsStr(), TypeError, str(interpreter_float_error(FloatReturnsStr())), True),
    (FloatReturnsInt(), TypeError, str(interpreter_float_error(FloatReturnsInt())), True),
    (IndexOnly("x"), TypeError, str(interpreter_float_error(IndexOnly("x"))), True),
    (IndexRaises(), ValueError, "no index", False),
]


@pytest.mark.parametrize(("name", "parameter"), FLOAT_PARAMETERS)
@pytest.mark.parametrize(("value", "kind", "text", "prefixed"), FLOAT_REFUSALS)
@pytest.mark.parametrize("by_keyword", [False, True])
def test_float_parameters_refuse_hostile_values(tempolith, name, parameter, value, kind, text, prefixed,
                                                by_keyword):
    clock = tempolith.Clock()
    call = caller(tempolith, clock, name)
    before = fields(clock)
    with pytest.raises(kind) as raised:
        call(**{parameter: value}) if by_keyword else call(value)
    expected = f"argument '{parameter}': {text}" if prefixed else text
    assert type(raised.value) is kind
    assert str(raised.value) == expected
    assert fields(clock) == before
    clock.add(0.0)  # the exclusive access was given back


@pytest.mark.parametrize(("name", "parameter"), FLOAT_PARAMETERS)
def test_wrapped_type_error_keeps_only_the_cause(tempolith, name, parameter):
    clock = tempolith.Clock()
    with pytest.raises(TypeError) as raised:
        caller(tempolith, clock, name)(TypeErrorFromKeyError())
    assert str(raised.value) == f"argument '{parameter}': bad"
    assert raised.value.__cause__ is TypeErrorFromKeyError.cause
    assert raised.value.__context__ is None


@pytest.mark.parametrize(("name", "parameter"), FLOAT_PARAMETERS)
def test_keyboard_interrupt_from_a_conversion_passes_unchanged(tempolith, name, parameter):
    clock = tempolith.Clock()
    interrupt = KeyboardInterrupt("stop")
    with pytest.raises(KeyboardInterrupt) as raised:
        caller(tempolith, clock, name)(FloatRaises(interrupt))
    assert raised.value is interrupt
    clock.add(0.0)


@pytest.mark.parametrize(("name", "parameter"), FLOAT_PARAMETERS)
def test_internal_failure_from_a_conversion_is_resumed(tempolith, name, parameter, capfd):
    clock = tempolith.Clock()
    failure_class = internal_failure_class(tempolith)
    original = failure_class("raised by Python code")
    with pytest.raises(failure_class) as raised:
        caller(tempolith, clock, name)(FloatRaises(original))
    assert raised.value is not original
    assert raised.value.args == ("raised by Python code",)
    assert "Python stack trace below:" in capfd.readouterr().err
    clock.add(0.0)


def internal_failure_class(tempolith):
    with pytest.raises(BaseException) as raised:
        tempolith.sleep(math.nan)
    return type(raised.value)


@pytest.mark.parametrize(
    ("value", "accepted"),
    [
        (True, 1.0),
        (False, 0.0),
        (-3, -3.0),
        (IndexOnly(-2), -2.0),
        (FloatSubclass(-1.0), -1.0),
        (-0.0, -0.0),
        (-math.inf, -math.inf),
    ],
)
def test_float_parameters_accept_what_converts(tempolith, value, accepted):
    assert tempolith.sleep(value) is None
    assert tempolith.sleepers(t=value) is None
    clock = tempolith.Clock()
    clock.add(value)
    assert repr(clock.getLastResetTime()) == repr(0.0 + accepted)


@pytest.mark.parametrize("value", [math.nan, -math.nan, math.inf, 2.0**64, 10.0**20, FloatSubclass(math.nan)])
@pytest.mark.parametrize("name", ["sleep", "sleepers"])
def test_sleep_refuses_nan_infinity_and_too_big(tempolith, name, value, capfd):
    with pytest.raises(BaseException) as raised:
        getattr(tempolith, name)(value)
    assert type(raised.value).__name__ == "InternalFailure"
    assert raised.value.args == ("cannot convert float seconds to Duration: value is either too big or NaN",)
    assert "cannot convert float seconds to Duration" in capfd.readouterr().err


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf, sys.float_info.max, FloatSubclass(2.5)])
def test_clock_stores_any_float_as_the_arithmetic_gives_it(tempolith, value):
    clock = tempolith.Clock()
    before = fields(clock)
    clock.add(value)
    expected = (before[0] + float(value), before[1] + float(value))
    assert [repr(x) for x in fields(clock)] == [repr(x) for x in expected]
    clock.reset()
    assert not math.isnan(clock.getTime())


# Hostile values for getTime's applyZero.
BOOL_REFUSALS = [
    (None, TypeError, "argument 'applyZero': 'None' is not an instance of 'bool'"),
    (1, TypeError, "argument 'applyZero': 'int' object is not an instance of 'bool'"),
    (1.0, TypeError, "argument 'applyZero': 'float' object is not an instance of 'bool'"),
    ("True", TypeError, "argument 'applyZero': 'str' object is not an instance of 'bool'"),
    (BoolRaises(), TypeError, "argument 'applyZero': 'BoolRaises' object is not an instance of 'bool'"),
    (NumpyLikeBool(ValueError("no truth")), ValueError, "no truth"),
    (NumpyLikeBool(TypeError("no truth")), TypeError, "argument 'applyZero': no truth"),
    (NumpyLikeBool(2), TypeError, f"argument 'applyZero': {interpreter_truth_error(NumpyLikeBool(2))}"),
    (
        NumpyLikeBoolWithoutTruth(),
        TypeError,
        "argument 'applyZero': object of type '<class 'numpy.bool'>' does not define a '__bool__' conversion",
    ),
]


@pytest.mark.parametrize(("value", "kind", "message"), BOOL_REFUSALS)
@pytest.mark.parametrize("by_keyword", [False, True])
def test_apply_zero_refuses_hostile_values(tempolith, value, kind, message, by_keyword):
    clock = tempolith.Clock()
    with pytest.raises(kind) as raised:
        clock.getTime(applyZero=value) if by_keyword else clock.getTime(value)
    assert type(raised.value) is kind
    assert str(raised.value) == message
    clock.add(0.0)  # the shared access was given back


def test_apply_zero_passes_keyboard_interrupt_and_resumes_internal_failure(tempolith, capfd):
    clock = tempolith.Clock()
    with pytest.raises(KeyboardInterrupt):
        clock.getTime(NumpyLikeBool(KeyboardInterrupt()))
    failure_class = internal_failure_class(tempolith)
    with pytest.raises(failure_class) as raised:
        clock.getTime(NumpyLikeBool(failure_class("from __bool__")))
    assert raised.value.args == ("from __bool__",)
    assert "Python stack trace below:" in capfd.readouterr().err
    clock.add(5.0)
    assert clock.getTime(NumpyLikeBool(True)) < clock.getTime(NumpyLikeBool(False)) - 4.0


class ReentersTheModule:
    """A float conversion that calls into the module before it answers."""

    def __init__(self, inner):
        self.inner = inner

    def __float__(self):
        self.inner()
        return 0.0


def test_conversion_may_call_the_module_on_other_objects(tempolith):
    clock = tempolith.Clock()
    other = tempolith.Clock()
    tempolith.sleep(ReentersTheModule(lambda: tempolith.sleep(0.0001)))
    clock.reset(ReentersTheModule(lambda: other.add(1.0)))
    clock.add(ReentersTheModule(lambda: other.getTime()))
    assert other.getLastResetTime() == 1.0


@pytest.mark.parametrize(
    ("method", "inner", "message"),
    [
        ("reset", lambda clock: clock.getTime(), "Already mutably borrowed"),
        ("add", lambda clock: clock._timeAtLastReset, "Already mutably borrowed"),
        ("addTime", lambda clock: clock.getLastResetTime(), "Already mutably borrowed"),
        ("reset", lambda clock: clock.add(1.0), "Already borrowed"),
    ],
)
def test_reentry_on_the_same_clock_is_refused_and_reported_unchanged(tempolith, method, inner, message):
    clock = tempolith.Clock()
    before = fields(clock)
    with pytest.raises(RuntimeError) as raised:
        getattr(clock, method)(ReentersTheModule(lambda: inner(clock)))
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == message
    assert fields(clock) == before
    clock.add(0.0)


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda t: t.sleep(**{"\ud800": 1}), "sleep() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
        (
            lambda t: t.Clock().add(**{"t\udcff": 1}),
            "Clock.add() got an unexpected keyword argument 't\ufffd\ufffd\ufffd'",
        ),
        (
            lambda t: t.MonotonicClock(**{"\udc80": 1}),
            "MonotonicClock.__new__() got an unexpected keyword argument '\ufffd\ufffd\ufffd'",
        ),
        (lambda t: t.sleep(**{"T": 1}), "sleep() got an unexpected keyword argument 'T'"),
        (lambda t: t.sleep(**{"t\x00": 1}), "sleep() got an unexpected keyword argument 't\x00'"),
    ],
)
def test_keywords_that_cannot_match(tempolith, call, message):
    with pytest.raises(TypeError) as raised:
        call(tempolith)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda t, k: t.sleep(**{k: 1}), "sleep() got an unexpected keyword argument '<unprintable UnprintableKeyword object>'"),
        (
            lambda t, k: t.Clock(**{k: 1}),
            "Clock.__new__() got an unexpected keyword argument '<unprintable UnprintableKeyword object>'",
        ),
    ],
)
@pytest.mark.thread_unsafe(reason="replaces the process-wide sys.unraisablehook")
def test_unprintable_keyword_is_reported_through_the_unraisable_hook(tempolith, call, message):
    seen = []
    previous = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        with pytest.raises(TypeError) as raised:
            call(tempolith, UnprintableKeyword("x"))
    finally:
        sys.unraisablehook = previous
    assert str(raised.value) == message
    assert [type(hook.exc_value) for hook in seen] == [ValueError]


# A call from Python always names its keywords with str objects; through the
# C API a constructor can be given a keyword dictionary with any keys.
call_object = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.py_object)(
    ("PyObject_Call", ctypes.pythonapi)
)


class UnprintableKey:
    def __str__(self):
        raise ValueError("no text")


@pytest.mark.thread_unsafe(reason="replaces the process-wide sys.unraisablehook")
@pytest.mark.parametrize("class_name", ["MonotonicClock", "Clock"])
@pytest.mark.parametrize(
    ("make_key", "shown", "unraisable"),
    [
        (lambda: 1, "1", []),
        (lambda: (None, b"t"), "(None, b't')", []),
        (UnprintableKey, "<unprintable UnprintableKey object>", [ValueError]),
    ],
    ids=["int", "tuple", "unprintable"],
)
def test_constructor_refuses_keys_that_are_not_str(tempolith, class_name, make_key, shown, unraisable):
    key = make_key()
    seen = []
    previous = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        with pytest.raises(TypeError) as raised:
            call_object(getattr(tempolith, class_name), (), {key: 2})
    finally:
        sys.unraisablehook = previous
    assert type(raised.value) is TypeError
    assert str(raised.value) == f"{class_name}.__new__() got an unexpected keyword argument '{shown}'"
    assert [(type(hook.exc_value), hook.object) for hook in seen] == [(kind, key) for kind in unraisable]


def test_a_str_subclass_keyword_binds_by_its_text(tempolith):
    clock = tempolith.Clock()
    clock.reset(**{UnprintableKeyword("newT"): 2.0})
    assert clock.getTime() < 0.0
    tempolith.sleep(**{UnprintableKeyword("t"): 0})


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda t: t.MonotonicClock(None), "MonotonicClock.__new__() takes 0 positional arguments but 1 was given"),
        (lambda t: t.Clock(*[None] * 3), "Clock.__new__() takes 0 positional arguments but 3 were given"),
        (lambda t: t.Clock(newT=None), "Clock.__new__() got an unexpected keyword argument 'newT'"),
        (lambda t: t.MonotonicClock().getTime(None, None), "MonotonicClock.getTime() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda t: t.Clock().add(None, t=None), "Clock.add() got multiple values for argument 't'"),
        (lambda t: t.Clock().add(None, None), "Clock.add() takes 1 positional arguments but 2 were given"),
    ],
)
def test_none_in_the_wrong_place_is_a_binding_error(tempolith, call, message):
    with pytest.raises(TypeError) as raised:
        call(tempolith)
    assert str(raised.value) == message


def test_get_last_reset_time_and_fields_refuse_arguments_and_assignment(tempolith):
    clock = tempolith.Clock()
    with pytest.raises(TypeError):
        clock.getLastResetTime(None)
    for name in ("_timeAtLastReset", "_epochTimeAtLastReset"):
        with pytest.raises(AttributeError):
            setattr(clock, name, 1.0)
        with pytest.raises(AttributeError):
            delattr(clock, name)


@pytest.mark.parametrize("receiver", [None, 5, "clock", object()])
def test_methods_refuse_foreign_receivers(tempolith, receiver):
    for method in (tempolith.MonotonicClock.getTime, tempolith.MonotonicClock.getLastResetTime,
                   tempolith.Clock.reset, tempolith.Clock.add, tempolith.Clock.addTime):
        with pytest.raises(TypeError):
            method(receiver)
    with pytest.raises(TypeError):
        tempolith.Clock.add(tempolith.MonotonicClock(), 1.0)
