"""Hostile arguments for every callable: each gets its documented exception
with the exact message, and the module keeps working afterwards."""

import ctypes
import math
import sys

import pytest
from argument_objects import (
    BoolRaises,
    FloatHook,
    FloatRaises,
    FloatReturnsInt,
    FloatReturnsStr,
    FloatSubclass,
    IndexOnly,
    IndexRaises,
    NumpyLikeBool,
    NumpyLikeBoolWithoutTruth,
    ReentersTheModule,
    TypeErrorFromKeyError,
    TypeErrorSubclass,
    UnprintableKeyword,
    interpreter_float_error,
    interpreter_truth_error,
    renamed,
)
from clock_fields import fields
from foreign_receiver import rebind


@pytest.fixture(autouse=True)
def module_still_works(tempolith):
    yield
    tempolith.sleep(0.0005)
    tempolith.sleepers(t=0)
    fresh = tempolith.Clock()
    fresh.add(1.0)
    assert fresh.getLastResetTime() == 1.0
    assert tempolith.MonotonicClock().getTime(False) >= 0.0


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
# "argument '{name}': ". A prefixed error is a new one, with neither cause
# nor context; any other is the conversion's own, passed on unchanged.
FLOAT_REFUSALS = [
    (None, TypeError, str(interpreter_float_error(None)), True),
    ("1", TypeError, str(interpreter_float_error("1")), True),
    (b"1", TypeError, str(interpreter_float_error(b"1")), True),
    (1j, TypeError, str(interpreter_float_error(1j)), True),
    ([], TypeError, str(interpreter_float_error([])), True),
    (object(), TypeError, str(interpreter_float_error(object())), True),
    (10**400, OverflowError, str(interpreter_float_error(10**400)), False),
    (-(10**400), OverflowError, str(interpreter_float_error(-(10**400))), False),
    (2**1024, OverflowError, str(interpreter_float_error(2**1024)), False),
    (FloatRaises(ValueError("no float")), ValueError, "no float", False),
    (FloatRaises(KeyError("k")), KeyError, "'k'", False),
    (FloatRaises(ZeroDivisionError()), ZeroDivisionError, "", False),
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
    if prefixed:
        assert raised.value.__cause__ is None
        assert raised.value.__context__ is None
    elif isinstance(value, FloatRaises):
        assert raised.value is value.error
    assert fields(clock) == before
    clock.add(0.0)  # the exclusive access was given back


@pytest.mark.parametrize(("name", "parameter"), FLOAT_PARAMETERS)
def test_wrapped_type_error_keeps_only_the_cause(tempolith, name, parameter):
    clock = tempolith.Clock()
    raised_inside = []

    class Recorded(TypeErrorFromKeyError):
        def __float__(self):
            try:
                return super().__float__()
            except TypeError as error:
                raised_inside.append(error)
                raise

    with pytest.raises(TypeError) as raised:
        caller(tempolith, clock, name)(Recorded())
    assert str(raised.value) == f"argument '{parameter}': bad"
    assert raised.value is not raised_inside[0]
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


class StoredValueWins(float):
    """The stored value wins over the hook, as in the interpreter's conversion."""

    def __float__(self):
        raise AssertionError("__float__ of a float subclass was called")


class IntSubclass(int):
    pass


# Values that a float parameter accepts, with the float each converts to;
# none above 1, so that sleeps return soon.
FLOAT_ACCEPTED = [
    (True, 1.0),
    (False, 0.0),
    (0, 0.0),
    (-3, -3.0),
    (IntSubclass(0), 0.0),
    (IndexOnly(0), 0.0),
    (IndexOnly(-2), -2.0),
    (IndexOnly(-7), -7.0),
    (FloatHook(-1.0), -1.0),
    (FloatHook(0.0), 0.0),
    (FloatHook(-math.inf), -math.inf),
    (FloatSubclass(-1.0), -1.0),
    (StoredValueWins(0.0), 0.0),
    (StoredValueWins(-2.5), -2.5),
    (-0.0, -0.0),
    (-math.inf, -math.inf),
]


@pytest.mark.parametrize(("name", "parameter"), FLOAT_PARAMETERS)
@pytest.mark.parametrize(("value", "accepted"), FLOAT_ACCEPTED, ids=repr)
@pytest.mark.parametrize("by_keyword", [False, True])
def test_float_parameters_accept_what_converts(tempolith, name, parameter, value, accepted, by_keyword):
    clock = tempolith.Clock()
    call = caller(tempolith, clock, name)
    assert (call(**{parameter: value}) if by_keyword else call(value)) is None
    # A shift moves the offset by exactly the converted value.
    shifted = {"Clock.add": 0.0 + accepted, "Clock.addTime": 0.0 - accepted}
    if name in shifted:
        assert repr(clock.getLastResetTime()) == repr(shifted[name])


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf, sys.float_info.max, FloatSubclass(2.5)])
def test_clock_stores_any_float_as_the_arithmetic_gives_it(tempolith, value):
    clock = tempolith.Clock()
    before = fields(clock)
    clock.add(value)
    expected = (before[0] + float(value), before[1] + float(value))
    assert [repr(x) for x in fields(clock)] == [repr(x) for x in expected]
    clock.reset()
    assert not math.isnan(clock.getTime())


# Hostile values for getTime's applyZero. A class passes for numpy's boolean
# scalar by its module and name alone, so look-alikes from elsewhere are refused.
BOOL_REFUSALS = [
    (None, TypeError, "argument 'applyZero': 'None' is not an instance of 'bool'"),
    (1, TypeError, "argument 'applyZero': 'int' object is not an instance of 'bool'"),
    (0, TypeError, "argument 'applyZero': 'int' object is not an instance of 'bool'"),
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
    (
        renamed(NumpyLikeBoolWithoutTruth, "bool_")(),
        TypeError,
        "argument 'applyZero': object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion",
    ),
    (
        renamed(NumpyLikeBool, "bool_", "numpyx")(True),
        TypeError,
        "argument 'applyZero': 'bool_' object is not an instance of 'bool'",
    ),
    (
        renamed(NumpyLikeBool, "bool8")(True),
        TypeError,
        "argument 'applyZero': 'bool8' object is not an instance of 'bool'",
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


# Receivers for the methods below and how a refusal shows each; the
# interpreter's own check refuses all but instances of the method's class
# (and of its subclasses) before the native code runs.
RECEIVERS = {
    "None": (lambda t: None, "'None' is not"),
    "int": (lambda t: 5, "'int' object is not"),
    "str": (lambda t: "clock", "'str' object is not"),
    "object": (lambda t: object(), "'object' object is not"),
    "MonotonicClock": (lambda t: t.MonotonicClock(), "'MonotonicClock' object is not"),
    "Clock": (lambda t: t.Clock(), None),
    "Clock subclass": (lambda t: type("Sub", (t.Clock,), {})(), None),
}
# method -> (its class, an argument it takes, one its conversion refuses)
RECEIVER_METHODS = {
    "getTime": ("MonotonicClock", (False,), (None,)),
    "getLastResetTime": ("MonotonicClock", (), None),
    "reset": ("Clock", (1.0,), ("x",)),
    "add": ("Clock", (1.0,), ("x",)),
    "addTime": ("Clock", (1.0,), ("x",)),
}


@pytest.mark.parametrize("receiver_name", RECEIVERS)
@pytest.mark.parametrize("method", RECEIVER_METHODS)
def test_methods_check_their_receiver(tempolith, method, receiver_name):
    class_name, arguments, unconvertible = RECEIVER_METHODS[method]
    owner = getattr(tempolith, class_name)
    make, shown = RECEIVERS[receiver_name]
    receiver = make(tempolith)
    accepted = isinstance(receiver, owner)
    before = fields(receiver) if isinstance(receiver, tempolith.MonotonicClock) else None
    # The native entry itself, reached with the receiver in place of the
    # instance that the method was taken from.
    entry = rebind(getattr(owner(), method), receiver)
    if accepted:
        for result in (getattr(owner, method)(receiver, *arguments), entry(*arguments)):
            if method == "getTime":
                assert result >= 0.0
            elif method == "getLastResetTime":
                assert result == 0.0
            else:
                assert result is None
        if method == "add":
            assert receiver._timeAtLastReset == 2.0
        return
    with pytest.raises(TypeError):
        getattr(owner, method)(receiver, *arguments)
    refusal = f"{shown} an instance of '{class_name}'"
    with pytest.raises(TypeError) as raised:
        entry(*arguments)
    assert type(raised.value) is TypeError
    assert str(raised.value) == refusal
    # The module binds the arguments of the methods that take some, then
    # checks the receiver, then converts them.
    if unconvertible is not None:
        with pytest.raises(TypeError) as raised:
            entry(*unconvertible)
        assert str(raised.value) == refusal
        with pytest.raises(TypeError) as raised:
            entry(x=1)
        assert str(raised.value) == f"{class_name}.{method}() got an unexpected keyword argument 'x'"
    if before is not None:
        assert fields(receiver) == before


@pytest.mark.parametrize("name", ["_timeAtLastReset", "_epochTimeAtLastReset"])
@pytest.mark.parametrize("receiver", [None, 5, "clock", object()], ids=repr)
def test_attribute_readers_refuse_foreign_receivers(tempolith, name, receiver):
    with pytest.raises(TypeError):
        getattr(tempolith.MonotonicClock, name).__get__(receiver)
