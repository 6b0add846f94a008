import concurrent.futures
import sys
import threading
import time

import tempolith

REFUSALS = ("Already borrowed", "Already mutably borrowed")
PAUSE = 0.0001  # seconds between tries; time.sleep gives up the processor


def retrying(call):
    """call() until the clock stops refusing it. A call without arguments
    cannot re-enter the clock, so what refuses it is another thread's call,
    which ends."""
    while True:
        try:
            return call()
        except RuntimeError as error:
            if str(error) not in REFUSALS:
                raise
            time.sleep(PAUSE)  # let the other thread finish its call


class TrialClock:
    """A Clock that one thread resets at the start of each trial and any
    thread reads: a refused call is tried again, so that none fails."""

    def __init__(self):
        self._clock = tempolith.Clock()

    def reset(self):
        retrying(self._clock.reset)

    def getTime(self):
        return retrying(self._clock.getTime)


def trials(clock, stop, count):
    """Starts `count` trials of 16.7 ms (60 Hz), then stops the readers;
    they stop also where this thread fails."""
    try:
        for _ in range(count):
            clock.reset()
            tempolith.sleep(1 / 60)
    finally:
        stop.set()


def reader(clock, stop):
    """Reads the trial's time every 0.2 ms; returns the latest reading seen."""
    latest = 0.0
    while not stop.is_set():
        latest = max(latest, clock.getTime())
        time.sleep(0.0002)
    return latest


if __name__ == "__main__":
    clock = TrialClock()
    stop = threading.Event()
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        readers = [pool.submit(reader, clock, stop) for _ in range(3)]
        pool.submit(trials, clock, stop, 30).result()  # raises what the thread raised
        latest = [future.result() for future in readers]
    build = "with the interpreter lock" if sys._is_gil_enabled() else "free-threaded"
    print(f"30 trials; the readers saw trial times up to {max(latest) * 1000:.1f} ms ({build})")
