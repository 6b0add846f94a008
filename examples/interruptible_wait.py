import signal
import threading
import time

import tempolith

TAIL = 0.002  # the precise part at the end


def interruptible_sleep(seconds):
    """Sleeps `seconds` as precisely as tempolith.sleep does; Ctrl-C
    (KeyboardInterrupt) ends it at once except in the last 2 ms."""
    deadline = time.monotonic() + seconds
    if seconds > TAIL:
        time.sleep(seconds - TAIL)
    tempolith.sleep(deadline - time.monotonic())


def stoppable_sleep(seconds, stop):
    """The same in any thread: returns True early when `stop` is set."""
    deadline = time.monotonic() + seconds
    if seconds > TAIL and stop.wait(seconds - TAIL):
        return True
    tempolith.sleep(deadline - time.monotonic())
    return False


# A Ctrl-C after 0.2 s of a 10 s wait, sent by a timer to the main thread;
# KeyboardInterrupt also where the program was started with SIGINT ignored
# (in the background), where Python leaves it ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
started = time.monotonic()
try:
    # Inside the try: on a busy machine 0.2 s can pass before start returns.
    threading.Timer(0.2, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT)).start()
    interruptible_sleep(10.0)
except KeyboardInterrupt:
    print(f"interrupted after {time.monotonic() - started:.2f} s of 10")
assert time.monotonic() - started < 10

stop = threading.Event()
threading.Timer(0.2, stop.set).start()
print("stopped early:", stoppable_sleep(10.0, stop))
