"""A timer signal firing every millisecond never shortens a sleep, and a
KeyboardInterrupt raised by its handler appears only after the call."""

import signal
import threading
import time

import pytest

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
def test_a_handler_every_millisecond_never_shortens_the_wait(tempolith, millisecond_timer, name):
    calls = []
    millisecond_timer(lambda signum, frame: calls.append(time.monotonic()))
    started = time.monotonic()
    getattr(tempolith, name)(WAIT)
    returned = time.monotonic()
    assert returned - started >= WAIT
    time.sleep(0.005)  # let the interpreter run the pending handler
    assert calls  # the timer did fire
    # The handler ran only between bytecodes, never inside the call: no
    # call is stamped earlier than the wait's end.
    assert min(calls) >= started + WAIT


@SETS_THE_ALARM_HANDLER
def test_keyboard_interrupt_from_the_handler_comes_after_the_call(tempolith, millisecond_timer):
    interrupted = []

    def interrupt(signum, frame):
        signal.setitimer(signal.ITIMER_REAL, 0)
        # A second signal can be pending before the timer stops; it must
        # not raise again outside the `raises` block.
        if not interrupted:
            interrupted.append(True)
            raise KeyboardInterrupt

    millisecond_timer(interrupt)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        tempolith.sleep(WAIT)
        # The interrupt comes at the next bytecode at the latest; this wait
        # only gives it time to arrive if it has not.
        time.sleep(1.0)
    # The first signal came a millisecond in, the interrupt only once the
    # whole wait was over.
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
