"""Binding of the call arguments of sleep and sleepers, and the conversion of
``t`` to a float, with the exact messages that reach Python."""

import math
import time
from fractions import Fraction

import pytest
from argument_objects import IndexOnly, TypeErrorSubclass, interpreter_float_error

SLEEP_FUNCTIONS = ["sleep", "sleepers"]


@pytest.fixture(params=SLEEP_FUNCTIONS)
def sleep_function(request, tempolith):
    return getattr(tempolith, request.param)


# Arguments are zeros, so that a call that binds by mistake returns at once.
BINDING_ERRORS = [
    ((), {}, "{name}() missing 1 required positional argument: 't'"),
    ((0, 0), {}, "{name}() takes 1 positional arguments but 2 were given"),
    ((0, 0, 0), {}, "{name}() takes 1 positional arguments but 3 were given"),
    # The positional count is checked before any keyword.
    ((0, 0), {"t": 0}, "{name}() takes 1 positional arguments but 2 were given"),
    ((0, 0), {"x": 0}, "{name}() takes 1 positional arguments but 2 were given"),
    ((), {"x": 0}, "{name}() got an unexpected keyword argument 'x'"),
    ((), {"t": 0, "x": 0}, "{name}() got an unexpected keyword argument 'x'"),
    ((), {"x": 0, "y": 0}, "{name}() got an unexpected keyword argument 'x'"),
    ((), {"T": 0}, "{name}() got an unexpected keyword argument 'T'"),
    ((), {"tt": 0}, "{name}() got an unexpected keyword argument 'tt'"),
    ((), {"": 0}, "{name}() got an unexpected keyword argument ''"),
    ((0,), {"t": 0}, "{name}() got multiple values for argument 't'"),
    # A keyword problem is reported before a multiple-values one that follows it.
    ((0,), {"x": 0, "t": 0}, "{name}() got an unexpected keyword argument 'x'"),
    ((0,), {"t": 0, "x": 0}, "{name}() got multiple values for argument 't'"),
    # A keyword that cannot be encoded shows each surrogate as three U+FFFD.
    ((), {"\udcff": 0}, "{name}() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
    ((), {"a\ud800b": 0}, "{name}() got an unexpected keyword argument 'a\ufffd\ufffd\ufffdb'"),
    ((), {"\ud800\udc00": 0}, "{name}() got an unexpected keyword argument '" + "\ufffd" * 6 + "'"),
    ((), {"t\udcff": 0, "t": 0}, "{name}() got an unexpected keyword argument 't\ufffd\ufffd\ufffd'"),
]


@pytest.mark.parametrize(("args", "kwargs", "message"), BINDING_ERRORS)
def test_binding_errors(sleep_function, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        sleep_function(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message.format(name=sleep_function.__name__)


# The failed UTF-8 lookup of a surrogate keyword must not leak into the error.
@pytest.mark.parametrize("kwargs", [{"T": 0}, {"t": 0, "x": 0}, {"\udcff": 0}])
def test_binding_errors_have_no_cause(sleep_function, kwargs):
    with pytest.raises(TypeError) as info:
        sleep_function(**kwargs)
    assert info.value.__cause__ is None
    assert info.value.__context__ is None


def test_t_binds_by_keyword(sleep_function):
    requested = 0.003
    start = time.monotonic_ns()
    assert sleep_function(t=requested) is None
    elapsed = time.monotonic_ns() - start
    assert elapsed >= round(Fraction(requested) * 10**9)


@pytest.mark.parametrize("value", ["1", None, b"1", [], 1j, object()], ids=repr)
def test_unconvertible_argument_gets_the_interpreters_message_with_a_prefix(sleep_function, value):
    expected = interpreter_float_error(value)
    assert type(expected) is TypeError
    with pytest.raises(TypeError) as info:
        sleep_function(value)
    assert type(info.value) is TypeError
    assert str(info.value) == f"argument 't': {expected}"
    assert info.value.__cause__ is None
    assert info.value.__context__ is None


def test_type_error_from_float_hook_keeps_its_cause_but_not_itself(sleep_function):
    cause = KeyError("inner")
    raised = []

    class Stubborn:
        def __float__(self):
            error = TypeError("bad")
            raised.append(error)
            raise error from cause

    with pytest.raises(TypeError) as info:
        sleep_function(Stubborn())
    assert str(info.value) == "argument 't': bad"
    assert info.value is not raised[0]
    assert info.value.__cause__ is cause
    assert info.value.__context__ is None


def test_type_error_from_float_hook_without_cause(sleep_function):
    class Stubborn:
        def __float__(self):
            raise TypeError("no float here")

    with pytest.raises(TypeError) as info:
        sleep_function(t=Stubborn())
    assert str(info.value) == "argument 't': no float here"
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "error",
    [ValueError("not a number"), TypeErrorSubclass("subclass"), ZeroDivisionError(), KeyError("k")],
    ids=lambda error: type(error).__name__,
)
def test_other_errors_from_float_hook_pass_through_unchanged(sleep_function, error):
    class Raising:
        def __float__(self):
            raise error

    with pytest.raises(type(error)) as info:
        sleep_function(Raising())
    assert info.value is error
    assert str(info.value) == str(error)


def test_float_hook_result_of_wrong_type_is_wrapped(sleep_function):
    class WrongResult:
        def __float__(self):
            return "0"

    expected = interpreter_float_error(WrongResult())
    with pytest.raises(TypeError) as info:
        sleep_function(WrongResult())
    assert str(info.value) == f"argument 't': {expected}"


@pytest.mark.parametrize("value", [10**400, -(10**400), 2**1024])
def test_integer_too_large_for_a_float_overflows_without_prefix(sleep_function, value):
    expected = interpreter_float_error(value)
    assert type(expected) is OverflowError
    with pytest.raises(OverflowError) as info:
        sleep_function(value)
    assert type(info.value) is OverflowError
    assert str(info.value) == str(expected)


class FloatHook:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class FloatSubclass(float):
    # The stored value wins over the hook, as in the interpreter's conversion.
    def __float__(self):
        raise AssertionError("__float__ of a float subclass was called")


class IntSubclass(int):
    pass


# Every one converts to a value <= 0, so the call returns at once.
ACCEPTED_AT_ONCE = [
    False,
    0,
    -3,
    IntSubclass(0),
    IndexOnly(0),
    IndexOnly(-7),
    FloatHook(-1.0),
    FloatHook(0.0),
    FloatHook(-math.inf),
    FloatSubclass(0.0),
    FloatSubclass(-2.5),
]


@pytest.mark.parametrize("value", ACCEPTED_AT_ONCE, ids=repr)
def test_accepted_conversions(sleep_function, value):
    assert sleep_function(value) is None
    assert sleep_function(t=value) is None


def test_float_hook_value_is_the_duration(sleep_function):
    requested = 0.002
    start = time.monotonic_ns()
    sleep_function(FloatHook(requested))
    elapsed = time.monotonic_ns() - start
    assert elapsed >= round(Fraction(requested) * 10**9)


def test_float_hook_runs_once_per_call(sleep_function):
    calls = []

    class Counting:
        def __float__(self):
            calls.append(None)
            return 0.0

    sleep_function(Counting())
    assert len(calls) == 1
