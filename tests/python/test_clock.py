"""Clock: reset, add and addTime, and re-entry while a call holds the
instance. Their binding, conversion and receiver errors are in
test_binding.py and test_hostile_input.py."""

import math
import time

import pytest
from clock_fields import fields

import tempolith
from tempolith import Clock, MonotonicClock

SANITY = 5e-3
# Rounding slack when a reading is compared with readings taken around it.
EPSILON = 1e-9


def assert_reads_with_offset(clock, offset):
    """getTime() is getTime(False) minus `offset`, checked between two
    readings without the offset."""
    before = clock.getTime(False)
    reading = clock.getTime()
    after = clock.getTime(False)
    assert before - offset - EPSILON <= reading <= after - offset + EPSILON


def running_clock():
    """A clock that has run for a while. Made per test rather than as a
    fixture, which parallel test threads would share."""
    clock = Clock()
    tempolith.sleep(0.002)
    return clock


class TestReset:
    @pytest.mark.parametrize(
        ("call", "new_t"),
        [
            (lambda c: c.reset(), 0.0),
            (lambda c: c.reset(2.0), 2.0),
            (lambda c: c.reset(newT=2), 2.0),
            (lambda c: c.reset(-0.5), -0.5),
            (lambda c: c.reset(True), 1.0),
        ],
        ids=["default", "2.0", "newT=2", "-0.5", "True"],
    )
    def test_moves_the_zero_to_now(self, call, new_t):
        clock = running_clock()
        since_construction_before = clock.getTime(False)
        wall_before = time.time()
        call(clock)
        wall_after = time.time()
        reading = clock.getTime()
        since_construction_after = clock.getTime(False)

        offset = clock.getLastResetTime()
        assert offset == clock._timeAtLastReset
        assert since_construction_before - EPSILON <= offset - new_t <= since_construction_after + EPSILON
        # Right after the reset the clock reads about -newT, and rises from there.
        assert -new_t - EPSILON <= reading <= since_construction_after - since_construction_before - new_t + EPSILON
        assert wall_before - SANITY <= clock._epochTimeAtLastReset <= wall_after + SANITY
        assert_reads_with_offset(clock, offset)

    def test_reset_writes_both_fields_afresh(self):
        clock = running_clock()
        clock.add(100.0)
        clock.reset()
        offset, epoch = fields(clock)
        assert 0.0 < offset < 100.0
        assert abs(epoch - time.time()) < 1.0


class TestShift:
    def test_add_lowers_the_reading(self):
        clock = running_clock()
        offset, epoch = fields(clock)
        clock.add(1.5)
        assert fields(clock) == (offset + 1.5, epoch + 1.5)
        assert_reads_with_offset(clock, 1.5)

    def test_add_time_raises_the_reading(self):
        clock = running_clock()
        offset, epoch = fields(clock)
        clock.addTime(0.5)
        assert fields(clock) == (offset - 0.5, epoch - 0.5)
        assert_reads_with_offset(clock, -0.5)

    def test_add_then_add_time_restores_both_fields(self):
        clock = running_clock()
        start = fields(clock)
        clock.add(1.5)
        clock.addTime(1.5)
        assert fields(clock) == start

    def test_shifts_keep_the_difference_of_the_fields(self):
        clock = running_clock()
        offset, epoch = fields(clock)
        clock.add(0.25)
        clock.addTime(2.0)
        new_offset, new_epoch = fields(clock)
        assert new_offset == offset + 0.25 - 2.0
        assert new_epoch - new_offset == pytest.approx(epoch - offset, abs=1e-6)

    @pytest.mark.parametrize(
        ("call", "shift"),
        [
            (lambda c: c.add(True), 1.0),
            (lambda c: c.add(2), 2.0),
            (lambda c: c.add(t=1.5), 1.5),
            (lambda c: c.addTime(t=1.5), -1.5),
        ],
        ids=["add(True)", "add(2)", "add(t=1.5)", "addTime(t=1.5)"],
    )
    def test_accepted_arguments(self, call, shift):
        clock = running_clock()
        offset, epoch = fields(clock)
        assert call(clock) is None
        assert fields(clock) == (offset + shift, epoch + shift)

    def test_nan_lasts_until_reset(self):
        clock = running_clock()
        clock.add(math.nan)
        assert math.isnan(clock.getTime())
        assert math.isnan(clock.getLastResetTime())
        assert math.isnan(clock._epochTimeAtLastReset)
        assert not math.isnan(clock.getTime(False))
        clock.addTime(1.0)
        assert math.isnan(clock.getTime())
        clock.reset()
        assert not any(math.isnan(value) for value in fields(clock))
        assert clock.getTime() >= 0.0


def test_time_since_construction_ignores_changes():
    """getTime(False) rises as on an untouched clock, whatever happens to the
    offset in between."""
    clock = running_clock()
    untouched = MonotonicClock()
    gap = clock.getTime(False) - untouched.getTime(False)
    for change in (lambda: clock.add(1e6), lambda: clock.addTime(3e6), lambda: clock.reset(-7.0)):
        change()
        assert clock.getTime(False) - untouched.getTime(False) == pytest.approx(gap, abs=SANITY)
    readings = [clock.getTime(False) for _ in range(100)]
    assert readings == sorted(readings)


class ReentrantFloat:
    """An argument whose float conversion runs `inner` on the clock while the
    outer call holds it, recording what `inner` raised."""

    def __init__(self, inner, propagate):
        self.inner = inner
        self.propagate = propagate
        self.raised = None

    def __float__(self):
        try:
            self.inner()
        except RuntimeError as error:
            self.raised = error
            if self.propagate:
                raise
        return 1.0


class CountingFloat:
    """A float argument that counts its conversions."""

    def __init__(self):
        self.conversions = 0

    def __float__(self):
        self.conversions += 1
        return 1.0


def inner_calls(clock, argument=1.0):
    """Calls on `clock` with the message of their refusal while a change
    holds it; the changes take `argument`."""
    return {
        "getTime": (clock.getTime, "Already mutably borrowed"),
        "_timeAtLastReset": (lambda: clock._timeAtLastReset, "Already mutably borrowed"),
        "getLastResetTime": (clock.getLastResetTime, "Already mutably borrowed"),
        "reset": (lambda: clock.reset(argument), "Already borrowed"),
        "add": (lambda: clock.add(argument), "Already borrowed"),
        "addTime": (lambda: clock.addTime(argument), "Already borrowed"),
    }


OUTER = ["reset", "add", "addTime"]
INNER = ["getTime", "_timeAtLastReset", "getLastResetTime", "reset", "add", "addTime"]


class TestReentry:
    @pytest.mark.parametrize("inner", INNER)
    @pytest.mark.parametrize("outer", OUTER)
    def test_inner_call_is_refused_and_outer_call_completes(self, outer, inner):
        clock = running_clock()
        untouched = CountingFloat()
        call, message = inner_calls(clock, untouched)[inner]
        argument = ReentrantFloat(call, propagate=False)
        getattr(clock, outer)(argument)
        assert type(argument.raised) is RuntimeError
        assert str(argument.raised) == message
        # Access is refused before the inner call converts its argument.
        assert untouched.conversions == 0
        # The outer change took effect with the converted value.
        assert clock._timeAtLastReset != 0.0
        for call, _ in inner_calls(clock, untouched).values():
            call()
        # Once the clock is free, each change converts it once.
        assert untouched.conversions == len(OUTER)

    @pytest.mark.parametrize("inner", INNER)
    @pytest.mark.parametrize("outer", OUTER)
    def test_refusal_raised_from_float_reaches_the_caller_unchanged(self, outer, inner):
        clock = running_clock()
        call, message = inner_calls(clock)[inner]
        argument = ReentrantFloat(call, propagate=True)
        start = fields(clock)
        with pytest.raises(RuntimeError) as caught:
            getattr(clock, outer)(argument)
        assert caught.value is argument.raised
        assert str(caught.value) == message
        assert fields(clock) == start
        for call, _ in inner_calls(clock).values():
            call()

    def test_change_from_truth_slot_is_refused_while_get_time_reads(self):
        clock = running_clock()
        seen = {}

        def truth(self):
            try:
                clock.add(1.0)
            except RuntimeError as error:
                seen["add"] = error
            # Shared access may be taken again while it is held.
            seen["nested"] = clock.getTime()
            return True

        numpy_like = type("bool_", (), {"__bool__": truth})
        numpy_like.__module__ = "numpy"
        assert clock.getTime(numpy_like()) >= 0.0
        assert type(seen["add"]) is RuntimeError
        assert str(seen["add"]) == "Already borrowed"
        assert seen["nested"] >= 0.0
        assert clock._timeAtLastReset == 0.0
        clock.add(1.0)
        assert clock._timeAtLastReset == 1.0
