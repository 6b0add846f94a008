import concurrent.futures
import sys
import threading
import time

import tempolith

REFUSALS = ("Already borrowed", "Already mutably borrowed")
TRIES = 1000  # a refusal that lasts is a call re-entered on its own thread
PAUSE = 0.0001  # seconds between tries; time.sleep gives up the processor
refused = []  # one entry per refusal met, for the count at the end


def retrying(call, *args):
    """call(*args), tried again while the clock refuses it."""
    for _ in range(TRIES - 1):
        try:
            return call(*args)
        except RuntimeError as error:
            if str(error) not in REFUSALS:
                raise
            refused.append(str(error))
            time.sleep(PAUSE)  # let the other thread finish its call
    return call(*args)


class LockedClock:
    """A Clock whose every call takes one lock, so that none is refused."""

    def __init__(self):
        self._clock = tempolith.Clock()
        self._lock = threading.Lock()

    def getTime(self, applyZero=True):
        with self._lock:
            return self._clock.getTime(applyZero)

    def reset(self, newT=0):
        with self._lock:
            self._clock.reset(newT)


def experiment(read, reset):
    """Four threads read while a fifth resets 200 times, a trial boundary
    each time that must not be lost."""

    def reader():
        for _ in range(20_000):
            read()

    def trials():
        for _ in range(200):
            reset()
            tempolith.sleep(0.0001)

    with concurrent.futures.ThreadPoolExecutor(5) as pool:
        futures = [pool.submit(reader) for _ in range(4)] + [pool.submit(trials)]
        for future in futures:
            future.result()  # raises here what the thread raised


clock = tempolith.Clock()
experiment(lambda: retrying(clock.getTime), lambda: retrying(clock.reset))
print(f"retried: {refused.count(REFUSALS[1])} refused reads, {refused.count(REFUSALS[0])} refused resets")

locked = LockedClock()
experiment(locked.getTime, locked.reset)
build = "with the interpreter lock" if sys._is_gil_enabled() else "free-threaded"
print(f"with a lock: nothing refused ({build})")
