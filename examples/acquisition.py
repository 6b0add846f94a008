import concurrent.futures
import signal
import sys
import threading
import time

import tempolith

SAMPLE_PERIOD = 0.001  # 1 kHz acquisition
FRAME_PERIOD = 1 / 60  # a stimulus frame, and a trial, per 16.7 ms
LOG_PERIOD = 0.0002
MISSED = 100e-6  # a sample later than this missed its deadline
WAIT_SLICE = 0.1  # how long a Ctrl-C may wait to be seen
REFUSALS = ("Already borrowed", "Already mutably borrowed")


def retrying(call):
    """call() until the clock stops refusing it, as in trial_clock.py."""
    while True:
        try:
            return call()
        except RuntimeError as error:
            if str(error) not in REFUSALS:
                raise
            time.sleep(0.0001)


class TrialClock:
    """The stimulus thread resets it, the loggers read it, and no call fails."""

    def __init__(self):
        self._clock = tempolith.Clock()

    def reset(self):
        retrying(self._clock.reset)

    def getTime(self):
        return retrying(self._clock.getTime)


def acquire(stop, clock):
    """Takes a sample each millisecond on absolute deadlines; returns how
    late each one was, in seconds."""
    lateness = []
    start = clock.getTime()
    k = 0
    while not stop.is_set():
        k += 1
        deadline = start + k * SAMPLE_PERIOD
        tempolith.sleep(deadline - clock.getTime())
        lateness.append(clock.getTime() - deadline)
        # read the instrument here
    return lateness


def present(stop, clock, trial_clock):
    """Shows a frame and starts a trial every 16.7 ms; returns the count."""
    start = clock.getTime()
    k = 0
    while not stop.is_set():
        trial_clock.reset()  # draw the frame here
        k += 1
        tempolith.sleep(start + k * FRAME_PERIOD - clock.getTime())
    return k


def log(stop, trial_clock):
    """Stamps a record with the trial's time every 0.2 ms; returns the
    count. A logger needs no precision, and time.sleep does not spin."""
    records = 0
    while not stop.is_set():
        trial_clock.getTime()  # write the record here
        records += 1
        time.sleep(LOG_PERIOD)
    return records


def stopping_the_others(stop, work, *args):
    """work(stop, *args), which sets `stop` however it ends: a thread that
    fails stops the others instead of leaving them running forever."""
    try:
        return work(stop, *args)
    finally:
        stop.set()


def run(seconds, trial_clock):
    """Runs the four threads for `seconds` or until Ctrl-C or a failure;
    returns what they return, and raises what one of them raised."""
    stop = threading.Event()
    clock = tempolith.MonotonicClock()
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        try:
            futures = [
                pool.submit(stopping_the_others, stop, acquire, clock),
                pool.submit(stopping_the_others, stop, present, clock, trial_clock),
                *(pool.submit(stopping_the_others, stop, log, trial_clock) for _ in range(2)),
            ]
            try:
                print(f"running for {seconds:g} s; Ctrl-C stops it sooner", flush=True)
                # In slices: a Ctrl-C that comes just as a wait begins does
                # not cut that wait short, and is raised as the next begins.
                end = time.monotonic() + seconds
                while not stop.is_set() and (left := end - time.monotonic()) > 0:
                    stop.wait(min(WAIT_SLICE, left))
            except KeyboardInterrupt:
                print("stopped by Ctrl-C")
        finally:
            stop.set()  # before the pool joins the threads, however this ends
        return [future.result() for future in futures]


def at(sorted_values, share):
    """The value that `share` of the sorted values lie below."""
    return sorted_values[min(len(sorted_values) - 1, int(share * len(sorted_values)))]


if __name__ == "__main__":
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    # Ctrl-C also where the program was started in the background.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    lateness, frames, *records = run(seconds, TrialClock())
    late = sorted(lateness)
    missed = sum(1 for value in late if value > MISSED)
    print(f"{frames} frames, {sum(records)} log records, {len(late)} samples")
    if late:
        print(
            f"lateness: p50 {at(late, 0.5) * 1e6:.1f} µs, p99 {at(late, 0.99) * 1e6:.1f} µs, "
            f"max {late[-1] * 1e6:.1f} µs; {missed} deadlines missed by more than 100 µs"
        )
