"""The two class objects as Python sees them: names, base, flags, member
tables, text signatures, instance layout and Python subclasses."""

import gc
import inspect
import weakref

import pytest

from tempolith import Clock, MonotonicClock

BASETYPE = 1 << 10
HAVE_GC = 1 << 14
IMMUTABLETYPE = 1 << 8

BOTH_CLASSES = pytest.mark.parametrize("cls", [MonotonicClock, Clock], ids=lambda c: c.__name__)


@BOTH_CLASSES
def test_names_module_and_repr(cls):
    assert cls.__name__ == cls.__qualname__
    assert cls.__module__ == "builtins"
    assert repr(cls) == f"<class 'builtins.{cls.__name__}'>"
    assert type(cls) is type


def test_class_names():
    assert MonotonicClock.__name__ == "MonotonicClock"
    assert Clock.__name__ == "Clock"


def test_clock_derives_from_monotonic_clock():
    assert MonotonicClock.__base__ is object
    assert Clock.__base__ is MonotonicClock
    assert Clock.__mro__ == (Clock, MonotonicClock, object)
    assert issubclass(Clock, MonotonicClock)
    assert isinstance(Clock(), MonotonicClock)
    assert not isinstance(MonotonicClock(), Clock)


def test_clock_adds_no_storage():
    assert Clock.__basicsize__ == MonotonicClock.__basicsize__
    assert Clock.__itemsize__ == MonotonicClock.__itemsize__ == 0


@BOTH_CLASSES
def test_flags(cls):
    assert cls.__flags__ & BASETYPE
    assert not cls.__flags__ & HAVE_GC
    assert not cls.__flags__ & IMMUTABLETYPE


def test_member_tables():
    own = {name for name in vars(MonotonicClock) if not name.startswith("__")}
    assert own == {"getTime", "getLastResetTime", "_timeAtLastReset", "_epochTimeAtLastReset"}
    # Clock's table holds only its own methods; the readers are inherited.
    own = {name for name in vars(Clock) if not name.startswith("__")}
    assert own == {"reset", "addTime", "add"}
    assert Clock.getTime is MonotonicClock.getTime
    assert Clock._timeAtLastReset is MonotonicClock._timeAtLastReset


@pytest.mark.parametrize(
    ("callable_", "signature"),
    [
        (MonotonicClock, "()"),
        (Clock, "()"),
        (MonotonicClock.getTime, "($self, applyZero=True)"),
        (MonotonicClock.getLastResetTime, "($self)"),
        (Clock.reset, "($self, newT=0)"),
        (Clock.add, "($self, t)"),
        (Clock.addTime, "($self, t)"),
    ],
    ids=lambda value: getattr(value, "__qualname__", value),
)
def test_text_signatures(callable_, signature):
    assert callable_.__text_signature__ == signature
    # The docstring is the signature line alone: nothing is left after it.
    assert not callable_.__doc__


def test_inspect_sees_parameter_names():
    assert list(inspect.signature(Clock().getTime).parameters) == ["applyZero"]
    assert list(inspect.signature(Clock().reset).parameters) == ["newT"]
    assert list(inspect.signature(Clock().add).parameters) == ["t"]
    assert list(inspect.signature(Clock().addTime).parameters) == ["t"]


@pytest.mark.parametrize("name", ["_timeAtLastReset", "_epochTimeAtLastReset"])
def test_attribute_descriptors(name):
    descriptor = vars(MonotonicClock)[name]
    assert descriptor.__doc__ == ""
    assert descriptor.__objclass__ is MonotonicClock


@BOTH_CLASSES
def test_instances_have_no_dict_and_no_weakrefs(cls):
    instance = cls()
    assert not hasattr(instance, "__dict__")
    with pytest.raises(AttributeError):
        instance.x = 1
    with pytest.raises(TypeError):
        weakref.ref(instance)


@BOTH_CLASSES
def test_instances_are_not_tracked_by_the_collector(cls):
    assert not gc.is_tracked(cls())


@pytest.mark.thread_unsafe(reason="changes the shared class object")
@BOTH_CLASSES
def test_class_object_stays_mutable(cls):
    cls.x = 1
    try:
        assert cls.x == 1
        assert cls().x == 1
    finally:
        del cls.x
    assert not hasattr(cls, "x")


class ClockSubclass(Clock):
    pass


class MonotonicSubclass(MonotonicClock):
    pass


@pytest.mark.parametrize("subclass", [ClockSubclass, MonotonicSubclass], ids=lambda c: c.__name__)
def test_python_subclass_gets_dict_and_weakrefs(subclass):
    instance = subclass()
    assert type(instance) is subclass
    instance.note = "kept"
    assert instance.__dict__ == {"note": "kept"}
    ref = weakref.ref(instance)
    assert ref() is instance
    del instance
    gc.collect()
    assert ref() is None


def test_python_subclass_reads_and_resets_like_a_clock():
    clock = ClockSubclass()
    assert clock._timeAtLastReset == 0.0
    assert clock.getLastResetTime() == 0.0
    assert clock.getTime() >= 0.0
    clock.reset(5.0)
    assert clock.getTime() < 0.0
    assert clock._timeAtLastReset >= 5.0
    assert clock.getLastResetTime() == clock._timeAtLastReset
    assert clock._epochTimeAtLastReset > 0.0


CACHE_LINE = 64
# What a read of a clock touches: the object header, the value (two doubles
# and the creation instant, 16 bytes) and the one-word access flag.
CLOCK_RECORD = object.__basicsize__ + 8 + 8 + 16 + 8


def cache_lines(instance) -> range:
    start = id(instance)
    return range(start // CACHE_LINE, (start + CLOCK_RECORD - 1) // CACHE_LINE + 1)


@pytest.mark.parametrize("cls", [MonotonicClock, Clock, ClockSubclass], ids=lambda c: c.__name__)
def test_instances_share_no_cache_line(cls):
    # Every read writes its instance's access word: a neighbour on the same
    # line would make threads that read their own clocks stall each other.
    instances = [cls() for _ in range(300)]
    del instances[::3]  # blocks freed between live ones, then reused
    instances += [cls() for _ in range(100)]
    owner: dict[int, int] = {}
    for instance in instances:
        for line in cache_lines(instance):
            first = owner.setdefault(line, id(instance))
            assert first == id(instance), f"{cls.__name__} at {id(instance):#x} shares a line with one at {first:#x}"
