"""MonotonicClock: construction, the readers, and their binding, conversion
and receiver errors."""

import threading
import time

import pytest

import tempolith
from foreign_receiver import rebind
from tempolith import Clock, MonotonicClock

try:
    import numpy
except ImportError:
    # Debian's numpy is built for the interpreter with the lock only.
    numpy = None

# Loose bound for comparing two clocks read a few calls apart; never a
# timing target.
SANITY = 5e-3


def fake_numpy_bool(name="bool_", module="numpy", truth=None):
    """A class that passes for numpy's boolean scalar by its names; it has a
    truth slot only when `truth` is given."""
    namespace = {} if truth is None else {"__bool__": truth}
    cls = type(name, (), namespace)
    cls.__module__ = module
    return cls


@pytest.fixture
def shifted_clock():
    """A clock whose zero is far away, so getTime(True) and getTime(False)
    cannot be mistaken for each other."""
    clock = Clock()
    clock.add(1e6)
    return clock


def assert_applied(clock, apply_zero):
    reading = clock.getTime(apply_zero)
    assert (reading < 0.0) if apply_zero else (reading >= 0.0)


class TestFreshInstance:
    def test_offset_is_zero(self):
        clock = MonotonicClock()
        assert clock.getLastResetTime() == 0.0
        assert clock._timeAtLastReset == 0.0

    def test_get_time_with_and_without_zero_agree(self):
        clock = MonotonicClock()
        before = clock.getTime()
        without_zero = clock.getTime(False)
        after = clock.getTime(applyZero=True)
        assert 0.0 <= before <= without_zero <= after

    def test_readings_never_decrease(self):
        clock = MonotonicClock()
        readings = [clock.getTime() for _ in range(2000)]
        assert readings[0] >= 0.0
        assert readings == sorted(readings)

    def test_tracks_the_monotonic_clock_across_a_sleep(self):
        clock = MonotonicClock()
        clock_start, monotonic_start = clock.getTime(), time.monotonic()
        tempolith.sleep(0.02)
        clock_end, monotonic_end = clock.getTime(), time.monotonic()
        clock_span = clock_end - clock_start
        assert clock_span >= 0.02
        assert abs(clock_span - (monotonic_end - monotonic_start)) < SANITY

    def test_epoch_time_is_the_wall_clock_at_construction(self):
        before = time.time()
        clock = MonotonicClock()
        after = time.time()
        assert before - SANITY <= clock._epochTimeAtLastReset <= after + SANITY

    def test_plain_instance_keeps_its_values(self):
        clock = MonotonicClock()
        epoch = clock._epochTimeAtLastReset
        tempolith.sleep(0.001)
        clock.getTime()
        assert clock._epochTimeAtLastReset == epoch
        assert clock._timeAtLastReset == 0.0


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: MonotonicClock(1), "MonotonicClock.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: MonotonicClock(1, 2), "MonotonicClock.__new__() takes 0 positional arguments but 2 were given"),
        (lambda: MonotonicClock(x=1), "MonotonicClock.__new__() got an unexpected keyword argument 'x'"),
        (
            lambda: MonotonicClock().getTime(True, 1),
            "MonotonicClock.getTime() takes from 0 to 1 positional arguments but 2 were given",
        ),
        (
            lambda: MonotonicClock().getTime(applyZero=True, x=1),
            "MonotonicClock.getTime() got an unexpected keyword argument 'x'",
        ),
        (
            lambda: MonotonicClock().getTime(True, applyZero=True),
            "MonotonicClock.getTime() got multiple values for argument 'applyZero'",
        ),
        # Inherited by Clock: still named after the class that owns it.
        (
            lambda: Clock().getTime(True, True),
            "MonotonicClock.getTime() takes from 0 to 1 positional arguments but 2 were given",
        ),
        (lambda: Clock().getTime(x=1), "MonotonicClock.getTime() got an unexpected keyword argument 'x'"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert type(caught.value) is TypeError
    assert str(caught.value) == message


@pytest.mark.parametrize(
    ("argument", "text"),
    [
        (1, "'int' object is not an instance of 'bool'"),
        (0, "'int' object is not an instance of 'bool'"),
        (None, "'None' is not an instance of 'bool'"),
        (1.0, "'float' object is not an instance of 'bool'"),
        # Names decide, so numpy-looking classes from elsewhere are refused.
        (fake_numpy_bool(module="numpyx", truth=lambda self: True)(), "'bool_' object is not an instance of 'bool'"),
        (
            fake_numpy_bool(name="bool8", truth=lambda self: True)(),
            "'bool8' object is not an instance of 'bool'",
        ),
        (
            fake_numpy_bool()(),
            "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion",
        ),
    ],
    ids=["1", "0", "None", "1.0", "bool_-elsewhere", "bool8-in-numpy", "bool_-without-truth"],
)
@pytest.mark.parametrize("by_keyword", [False, True], ids=["positional", "keyword"])
def test_apply_zero_conversion_errors(argument, text, by_keyword):
    clock = MonotonicClock()
    with pytest.raises(TypeError) as caught:
        clock.getTime(applyZero=argument) if by_keyword else clock.getTime(argument)
    assert type(caught.value) is TypeError
    assert str(caught.value) == f"argument 'applyZero': {text}"
    # The shared access was given back.
    assert clock.getTime() >= 0.0


@pytest.mark.parametrize("apply_zero", [True, False])
@pytest.mark.parametrize(
    "make",
    [
        pytest.param(
            numpy and numpy.bool_,
            marks=pytest.mark.skipif(numpy is None, reason="numpy cannot be imported on this interpreter"),
        ),
        lambda value: fake_numpy_bool(truth=lambda self: value)(),
        lambda value: fake_numpy_bool(name="bool", truth=lambda self: value)(),
    ],
    ids=["numpy.bool_", "fake bool_", "fake bool"],
)
def test_numpy_booleans_are_accepted(shifted_clock, make, apply_zero):
    assert_applied(shifted_clock, make(apply_zero))


def test_exact_booleans_choose_the_reading(shifted_clock):
    assert_applied(shifted_clock, True)
    assert_applied(shifted_clock, False)
    assert shifted_clock.getTime() < 0.0


def test_failing_truth_slot_passes_through_unchanged():
    def refuse(self):
        raise ValueError("no truth here")

    clock = MonotonicClock()
    with pytest.raises(ValueError, match="^no truth here$"):
        clock.getTime(fake_numpy_bool(truth=refuse)())
    assert clock.getTime() >= 0.0


def test_get_last_reset_time_takes_no_arguments():
    with pytest.raises(TypeError):
        MonotonicClock().getLastResetTime(1)
    with pytest.raises(TypeError):
        MonotonicClock().getLastResetTime(x=1)


@pytest.mark.parametrize("name", ["_timeAtLastReset", "_epochTimeAtLastReset"])
@pytest.mark.parametrize("cls", [MonotonicClock, Clock])
def test_attributes_are_read_only(cls, name):
    clock = cls()
    before = getattr(clock, name)
    with pytest.raises(AttributeError):
        setattr(clock, name, 1.0)
    with pytest.raises(AttributeError):
        delattr(clock, name)
    assert getattr(clock, name) == before


class TestReceiver:
    def test_interpreter_refuses_a_foreign_receiver(self):
        with pytest.raises(TypeError):
            MonotonicClock.getTime(5)
        with pytest.raises(TypeError):
            MonotonicClock.getLastResetTime("clock")
        with pytest.raises(TypeError):
            MonotonicClock._timeAtLastReset.__get__(5)

    def test_a_clock_is_a_valid_receiver(self):
        clock = Clock()
        assert MonotonicClock.getTime(clock) >= 0.0
        assert MonotonicClock.getTime(clock, False) >= 0.0
        assert MonotonicClock.getLastResetTime(clock) == 0.0

    @pytest.mark.parametrize(
        ("receiver", "type_name"), [(5, "int"), ("clock", "str"), (object(), "object")], ids=["int", "str", "object"]
    )
    @pytest.mark.parametrize("method", ["getTime", "getLastResetTime"])
    def test_native_receiver_check(self, method, receiver, type_name):
        entry = rebind(getattr(MonotonicClock(), method), receiver)
        with pytest.raises(TypeError) as caught:
            entry()
        assert type(caught.value) is TypeError
        assert str(caught.value) == f"'{type_name}' object is not an instance of 'MonotonicClock'"

    def test_receiver_check_comes_after_binding(self):
        entry = rebind(MonotonicClock().getTime, 5)
        with pytest.raises(TypeError, match=r"^MonotonicClock\.getTime\(\) got an unexpected keyword argument 'x'$"):
            entry(x=1)
        # ... and before conversion.
        with pytest.raises(TypeError, match="^'int' object is not an instance of 'MonotonicClock'$"):
            entry(None)

    def test_native_entry_accepts_a_subclass_receiver(self):
        entry = rebind(MonotonicClock().getTime, Clock())
        assert entry() >= 0.0


class TestSubclass:
    class Sub(MonotonicClock):
        pass

    def test_instances_are_of_the_subclass(self):
        clock = self.Sub()
        assert type(clock) is self.Sub
        assert clock.getTime() >= 0.0
        assert clock._timeAtLastReset == 0.0

    @pytest.mark.parametrize(
        ("args", "kwargs", "message"),
        [
            ((1,), {}, "MonotonicClock.__new__() takes 0 positional arguments but 1 was given"),
            ((), {"x": 1}, "MonotonicClock.__new__() got an unexpected keyword argument 'x'"),
        ],
    )
    def test_constructor_errors_name_the_base(self, args, kwargs, message):
        with pytest.raises(TypeError) as caught:
            self.Sub(*args, **kwargs)
        assert str(caught.value) == message

    def test_own_new_may_take_arguments(self):
        class Labelled(MonotonicClock):
            def __new__(cls, label):
                instance = super().__new__(cls)
                instance.label = label
                return instance

        clock = Labelled("lab")
        assert clock.label == "lab"
        assert clock.getTime() >= 0.0


@pytest.mark.threaded
def test_two_threads_read_one_clock_together():
    clock = MonotonicClock()
    start = threading.Barrier(2)
    failures = []
    readings = {}

    def read(name):
        try:
            start.wait(timeout=10)
            values = []
            for _ in range(2000):
                values.append(clock.getTime())
                clock.getLastResetTime()
                clock._timeAtLastReset
                clock._epochTimeAtLastReset
            readings[name] = values
        except BaseException as error:  # reported below, in the test's thread
            failures.append(error)

    threads = [threading.Thread(target=read, args=(name,)) for name in ("a", "b")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for values in readings.values():
        assert values == sorted(values)
