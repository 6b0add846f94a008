import multiprocessing
import time

import tempolith


def zero_on_monotonic(clock):
    """Where `clock` read 0.0, in seconds of time.monotonic()."""
    return time.monotonic() - clock.getTime()


def clock_from_zero(zero):
    """A Clock that reads time.monotonic() - zero."""
    clock = tempolith.Clock()
    clock.add(clock.getTime() - (time.monotonic() - zero))
    return clock


def child(zero, results):
    clock = clock_from_zero(zero)
    tempolith.sleep(0.5 - clock.getTime())  # act at 0.5 s on the parent's clock
    results.put(clock.getTime())


if __name__ == "__main__":
    clock = tempolith.Clock()
    results = multiprocessing.Queue()
    process = multiprocessing.Process(target=child, args=(zero_on_monotonic(clock), results))
    process.start()
    acted = results.get()
    now = clock.getTime()
    process.join()
    print(f"the child acted at {acted:.6f} s; the parent's clock read {now:.6f} s when it heard")
