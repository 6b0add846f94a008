"""MonotonicClock: construction and the readers, and the booleans that
getTime accepts. Their binding, conversion and receiver errors are in
test_binding.py and test_hostile_input.py."""

import threading
import time

import pytest

import tempolith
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


# The interpreter refuses these itself, in its own words.
@pytest.mark.parametrize(("args", "kwargs"), [((1,), {}), ((None,), {}), ((), {"x": 1})], ids=["1", "None", "x=1"])
@pytest.mark.parametrize("cls", [MonotonicClock, Clock])
def test_get_last_reset_time_takes_no_arguments(cls, args, kwargs):
    with pytest.raises(TypeError):
        cls().getLastResetTime(*args, **kwargs)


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


class TestSubclass:
    class Sub(MonotonicClock):
        pass

    def test_instances_are_of_the_subclass(self):
        clock = self.Sub()
        assert type(clock) is self.Sub
        assert clock.getTime() >= 0.0
        assert clock._timeAtLastReset == 0.0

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
