"""A timer signal firing every millisecond never shortens a sleep, and a
KeyboardInterrupt raised by its handler appears only after the call."""

import signal
import threading
import time

import pytest
from sleep_timing import target_nanoseconds

pytestmark = pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs setitimer")

WAIT = 0.2

# Signal handlers and the interval timer belong to the process, and only the
# main thread may set a handler.
SETS_THE_ALARM_HANDLER = pytest.mark.thread_unsafe(reason="sets the process-wide SIGALRM handler and timer")


@pytest.fixture
def millisecond_timer():
    """Starts SIGALRM every millisecond with `handler`; stops it afterwards."""
    previous = signal.getsignal(signal.SIGALRM)

    def start(handler):
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)

    yield start
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@SETS_THE_ALARM_HANDLER
@pytest.mark.parametrize("name", ["sleep", "sleepers"])
# Blocking waits of several halvings, and a span that is no whole number
# of nanoseconds.
@pytest.mark.parametrize("seconds", [WAIT, 0.05, 0.0123])
def test_a_handler_every_millisecond_never_shortens_the_wait(tempolith, millisecond_timer, name, seconds):
    sleep = getattr(tempolith, name)
    target = target_nanoseconds(seconds)
    calls = []
    calling = False

    def stamp(signum, frame):
        # On a loaded machine the handler can run before the test reaches
        # the call; only the runs from the call on are stamped.
        if calling:
            calls.append(time.monotonic_ns())

    millisecond_timer(stamp)
    started = time.monotonic_ns()
    # No handler runs between this plain store and the call: pending
    # signals are handled only after calls and at loop ends.
    calling = True
    sleep(seconds)
    returned = time.monotonic_ns()
    assert returned - started >= target
    # Signals keep coming every millisecond; this waits for the handler's
    # first run, bounded so that a signal that never comes fails the test.
    deadline = time.monotonic() + 60
    while not calls and time.monotonic() < deadline:
        time.sleep(0.001)
    assert calls
    # The handler ran only between bytecodes, never inside the call: no
    # call is stamped earlier than the wait's end.
    assert min(calls) >= started + target


@SETS_THE_ALARM_HANDLER
def test_keyboard_interrupt_from_the_handler_comes_after_the_call(tempolith, millisecond_timer):
    interrupted = []
    calling = False

    def interrupt(signum, frame):
        # On a loaded machine the handler can run before the test reaches
        # the call; signals keep coming every millisecond, so those early
        # ones are let go and the interrupt is always the call's.
        if not calling:
            return
        signal.setitimer(signal.ITIMER_REAL, 0)
        # A second signal can be pending before the timer stops; it must
        # not raise again outside the `raises` block.
        if not interrupted:
            interrupted.append(True)
            raise KeyboardInterrupt

    millisecond_timer(interrupt)
    with pytest.raises(KeyboardInterrupt):
        started = time.monotonic()
        # No handler runs between this plain store and the call: pending
        # signals are handled only after calls and at loop ends.
        calling = True
        tempolith.sleep(WAIT)
        # The interrupt comes as soon as the handler runs, right after the
        # call once a signal has arrived. A signal can come late: this waits
        # for the handler itself, so that the interrupt cannot come after the
        # block and end the session. The test's timer replaces pytest's own;
        # the bound keeps a signal that never comes from hanging the run.
        deadline = time.monotonic() + 60
        while not interrupted and time.monotonic() < deadline:
            time.sleep(0.001)
    # The signals came every millisecond, the interrupt only once the whole
    # wait was over.
    assert time.monotonic() - started >= WAIT


@pytest.mark.threaded
@SETS_THE_ALARM_HANDLER
def test_signals_during_a_sleep_on_another_thread(tempolith, millisecond_timer):
    calls = []
    millisecond_timer(lambda signum, frame: calls.append(1))
    elapsed = []

    def sleeper():
        started = time.monotonic()
        tempolith.sleep(WAIT)
        elapsed.append(time.monotonic() - started)

    thread = threading.Thread(target=sleeper)
    thread.start()
    # The main thread meanwhile takes and handles the signals.
    while thread.is_alive():
        time.sleep(0.001)
    thread.join()
    assert elapsed and elapsed[0] >= WAIT
    assert calls
