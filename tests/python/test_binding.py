"""Binding of the call arguments of every callable, with the exact messages
that reach Python, and how sleep and sleepers take ``t`` through its float
conversion. What argument values are refused or accepted is in
test_hostile_input.py."""

import time
from fractions import Fraction

import pytest
from argument_objects import FloatHook
from binding_rules import SLEEP_FUNCTIONS


# The callables that the rows below name: the module's functions and
# classes, Python subclasses of the classes (whose constructor errors still
# name the class that owns __new__), and the methods of a fresh instance.
CALLABLES = {
    "sleep": lambda t: t.sleep,
    "sleepers": lambda t: t.sleepers,
    "MonotonicClock": lambda t: t.MonotonicClock,
    "Clock": lambda t: t.Clock,
    "MonotonicClock subclass": lambda t: type("Sub", (t.MonotonicClock,), {}),
    "Clock subclass": lambda t: type("Sub", (t.Clock,), {}),
    "MonotonicClock().getTime": lambda t: t.MonotonicClock().getTime,
    "Clock().getTime": lambda t: t.Clock().getTime,
    "Clock().reset": lambda t: t.Clock().reset,
    "Clock().add": lambda t: t.Clock().add,
    "Clock().addTime": lambda t: t.Clock().addTime,
}

# Each row for sleep holds for sleepers too, with that name in the message.
# Arguments are zeros, so that a call that binds by mistake returns at once.
SLEEP_ROWS = [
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
    # A keyword matches by its whole text, NUL included.
    ((), {"t\x00": 0}, "{name}() got an unexpected keyword argument 't\x00'"),
    ((0,), {"t": 0}, "{name}() got multiple values for argument 't'"),
    # A keyword problem is reported before a multiple-values one that follows it.
    ((0,), {"x": 0, "t": 0}, "{name}() got an unexpected keyword argument 'x'"),
    ((0,), {"t": 0, "x": 0}, "{name}() got multiple values for argument 't'"),
    # A keyword that cannot be encoded shows each surrogate as three U+FFFD.
    ((), {"\udcff": 0}, "{name}() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
    ((), {"\ud800": 0}, "{name}() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
    ((), {"a\ud800b": 0}, "{name}() got an unexpected keyword argument 'a\ufffd\ufffd\ufffdb'"),
    ((), {"\ud800\udc00": 0}, "{name}() got an unexpected keyword argument '" + "\ufffd" * 6 + "'"),
    ((), {"t\udcff": 0, "t": 0}, "{name}() got an unexpected keyword argument 't\ufffd\ufffd\ufffd'"),
]

# (callable, positional arguments, keywords, message)
BINDING_ERRORS = [
    *[(name, args, kwargs, message.format(name=name))
      for name in SLEEP_FUNCTIONS for args, kwargs, message in SLEEP_ROWS],
    ("MonotonicClock", (1,), {}, "MonotonicClock.__new__() takes 0 positional arguments but 1 was given"),
    ("MonotonicClock", (None,), {}, "MonotonicClock.__new__() takes 0 positional arguments but 1 was given"),
    ("MonotonicClock", (1, 2), {}, "MonotonicClock.__new__() takes 0 positional arguments but 2 were given"),
    ("MonotonicClock", (), {"x": 1}, "MonotonicClock.__new__() got an unexpected keyword argument 'x'"),
    (
        "MonotonicClock",
        (),
        {"\udc80": 1},
        "MonotonicClock.__new__() got an unexpected keyword argument '\ufffd\ufffd\ufffd'",
    ),
    ("MonotonicClock subclass", (1,), {}, "MonotonicClock.__new__() takes 0 positional arguments but 1 was given"),
    ("MonotonicClock subclass", (), {"x": 1}, "MonotonicClock.__new__() got an unexpected keyword argument 'x'"),
    ("Clock", (1,), {}, "Clock.__new__() takes 0 positional arguments but 1 was given"),
    ("Clock", (None, None, None), {}, "Clock.__new__() takes 0 positional arguments but 3 were given"),
    ("Clock", (), {"a": 1}, "Clock.__new__() got an unexpected keyword argument 'a'"),
    ("Clock", (), {"newT": None}, "Clock.__new__() got an unexpected keyword argument 'newT'"),
    ("Clock subclass", (1,), {}, "Clock.__new__() takes 0 positional arguments but 1 was given"),
    ("Clock subclass", (), {"a": 1}, "Clock.__new__() got an unexpected keyword argument 'a'"),
    (
        "MonotonicClock().getTime",
        (True, 1),
        {},
        "MonotonicClock.getTime() takes from 0 to 1 positional arguments but 2 were given",
    ),
    (
        "MonotonicClock().getTime",
        (None, None),
        {},
        "MonotonicClock.getTime() takes from 0 to 1 positional arguments but 2 were given",
    ),
    (
        "MonotonicClock().getTime",
        (),
        {"applyZero": True, "x": 1},
        "MonotonicClock.getTime() got an unexpected keyword argument 'x'",
    ),
    (
        "MonotonicClock().getTime",
        (True,),
        {"applyZero": True},
        "MonotonicClock.getTime() got multiple values for argument 'applyZero'",
    ),
    # Inherited by Clock: still named after the class that owns it.
    (
        "Clock().getTime",
        (True, True),
        {},
        "MonotonicClock.getTime() takes from 0 to 1 positional arguments but 2 were given",
    ),
    ("Clock().getTime", (), {"x": 1}, "MonotonicClock.getTime() got an unexpected keyword argument 'x'"),
    ("Clock().reset", (1, 2), {}, "Clock.reset() takes from 0 to 1 positional arguments but 2 were given"),
    ("Clock().reset", (), {"t": 1}, "Clock.reset() got an unexpected keyword argument 't'"),
    ("Clock().add", (), {}, "Clock.add() missing 1 required positional argument: 't'"),
    ("Clock().add", (1, 2), {}, "Clock.add() takes 1 positional arguments but 2 were given"),
    ("Clock().add", (None, None), {}, "Clock.add() takes 1 positional arguments but 2 were given"),
    ("Clock().add", (1,), {"t": 2}, "Clock.add() got multiple values for argument 't'"),
    ("Clock().add", (None,), {"t": None}, "Clock.add() got multiple values for argument 't'"),
    ("Clock().add", (), {"t\udcff": 1}, "Clock.add() got an unexpected keyword argument 't\ufffd\ufffd\ufffd'"),
    ("Clock().addTime", (), {}, "Clock.addTime() missing 1 required positional argument: 't'"),
    ("Clock().addTime", (), {"x": 1}, "Clock.addTime() got an unexpected keyword argument 'x'"),
]


@pytest.mark.parametrize(
    ("name", "args", "kwargs", "message"),
    BINDING_ERRORS,
    ids=[f"{name}(*{args!r}, **{kwargs!r})" for name, args, kwargs, _ in BINDING_ERRORS],
)
def test_binding_errors(tempolith, name, args, kwargs, message):
    call = CALLABLES[name](tempolith)
    with pytest.raises(TypeError) as info:
        call(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message
    # The failed UTF-8 lookup of a surrogate keyword must not leak into the error.
    assert info.value.__cause__ is None
    assert info.value.__context__ is None


def test_t_binds_by_keyword(sleep_function):
    requested = 0.003
    start = time.monotonic_ns()
    assert sleep_function(t=requested) is None
    elapsed = time.monotonic_ns() - start
    assert elapsed >= round(Fraction(requested) * 10**9)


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
