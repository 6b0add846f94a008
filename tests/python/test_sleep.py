"""What sleep and sleepers do with the time they are given: never return early,
refuse what cannot be a duration, and leave the interpreter to other threads."""

import math
import subprocess
import sys
import time

import pytest
from argument_objects import FloatSubclass
from children import start_python
from counting_thread import counting_thread
from failure_report import DURATION_FAILURE
from sleep_timing import target_nanoseconds, timed_ns

LARGEST_BELOW_2_POW_64 = 18446744073709549568.0


# Spans on both sides of the 200 us spin threshold, and ties of the rounding.
DURATIONS = [1e-10, 1e-6, 1e-5, 5e-5, 1.5e-4, 2e-4, 2.00001e-4, 2.5e-4, 2**-10, 3 * 2**-10, 1e-3, 5e-3]


@pytest.mark.parametrize("seconds", DURATIONS)
def test_never_returns_before_the_target(sleep_function, seconds):
    target = target_nanoseconds(seconds)
    for _ in range(10):
        result, elapsed = timed_ns(lambda: sleep_function(seconds))
        assert result is None
        assert elapsed >= target


@pytest.mark.parametrize("seconds", [0, 0.0, -0.0, -5, -5.0, -1e-300, -math.inf, -(2.0**64)], ids=repr)
def test_non_positive_spans_return_none(sleep_function, seconds):
    assert sleep_function(seconds) is None


@pytest.fixture
def internal_failure_of(sleep_function):
    def failure(seconds):
        with pytest.raises(BaseException) as info:
            sleep_function(seconds)
        return info.value

    return failure


@pytest.mark.parametrize(
    "seconds",
    [math.nan, -math.nan, math.inf, 1e20, 2.0**64, 1e308, sys.float_info.max, FloatSubclass(math.nan)],
    ids=repr,
)
def test_too_big_or_nan_raises_internal_failure(internal_failure_of, seconds, capfd):
    error = internal_failure_of(seconds)
    assert type(error).__name__ == "InternalFailure"
    assert str(error) == DURATION_FAILURE
    assert error.args == (DURATION_FAILURE,)
    assert error.__cause__ is None
    assert DURATION_FAILURE in capfd.readouterr().err


def test_failures_share_one_class_and_leave_sleep_usable(internal_failure_of, sleep_function):
    first = internal_failure_of(math.nan)
    second = internal_failure_of(math.inf)
    assert first is not second
    assert type(first) is type(second)
    _, elapsed = timed_ns(lambda: sleep_function(0.001))
    assert elapsed >= target_nanoseconds(0.001)


def test_largest_span_below_two_to_the_64_is_accepted():
    assert math.nextafter(2.0**64, 0.0) == LARGEST_BELOW_2_POW_64
    # The call cannot return in practice, so it runs in a child that is killed
    # once it has shown that the call neither failed nor returned.
    child = start_python(
        f"""
        import tempolith
        print("sleeping", flush=True)
        tempolith.sleep({LARGEST_BELOW_2_POW_64!r})
        print("returned", flush=True)
        """
    )
    try:
        assert child.stdout.readline() == "sleeping\n"
        with pytest.raises(subprocess.TimeoutExpired):
            child.wait(timeout=0.5)
    finally:
        child.kill()
        _, stderr = child.communicate()
    assert stderr == ""


# A busy machine may leave a woken thread waiting for a processor longer
# than any one sleep lasts, but not for this long.
PROGRESS_SECONDS = 20.0
# Longer than PROGRESS_SECONDS, so that within it a thread gets the
# interpreter only when another releases it.
PROGRESS_SWITCH_INTERVAL = 1000.0


def advances_during_a_call(count, call):
    """Whether the count of a counting_thread advances during one of repeated
    calls of `call`, made for up to PROGRESS_SECONDS. A call that held the
    interpreter would see it advance in none: nothing else releases the
    interpreter between the two reads. How soon a call sees it depends only
    on how soon the machine runs the woken counter."""
    deadline = time.monotonic() + PROGRESS_SECONDS
    while True:
        before = count()
        call()
        if count() != before:
            return True
        if time.monotonic() >= deadline:
            return False


@pytest.mark.threaded
@pytest.mark.thread_unsafe(reason="changes the process-wide switch interval")
@pytest.mark.parametrize("seconds", [150e-6, 1e-3])
def test_other_threads_run_during_the_whole_wait(sleep_function, seconds):
    # 150 us is spent entirely spinning.
    with counting_thread(PROGRESS_SWITCH_INTERVAL) as count:
        assert advances_during_a_call(count, lambda: sleep_function(seconds))


@pytest.mark.threaded
@pytest.mark.thread_unsafe(reason="changes the process-wide switch interval")
def test_failure_releases_the_interpreter_again(internal_failure_of, sleep_function):
    with counting_thread(PROGRESS_SWITCH_INTERVAL) as count:
        internal_failure_of(math.nan)
        _, elapsed = timed_ns(lambda: sleep_function(0.01))
        assert elapsed >= target_nanoseconds(0.01)
        assert advances_during_a_call(count, lambda: sleep_function(0.01))
