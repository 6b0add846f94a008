"""A short tour of tempolith: precise sleeps against time.sleep, then clocks."""

import statistics
import sys
import sysconfig
import time

import tempolith

DURATIONS = (0.0005, 0.002, 0.020)
REPEATS = 20


def lateness_us(sleep, seconds):
    """Median and worst microseconds past the requested duration."""
    late = []
    for _ in range(REPEATS):
        start = time.perf_counter_ns()
        sleep(seconds)
        late.append((time.perf_counter_ns() - start) / 1000 - seconds * 1e6)
    return statistics.median(late), max(late)


def show_sleeps():
    print("How late each sleep returned (microseconds, median / worst of %d):" % REPEATS)
    print(f"{'requested':>10}  {'tempolith.sleep':>20}  {'time.sleep':>20}")
    for seconds in DURATIONS:
        ours = lateness_us(tempolith.sleep, seconds)
        theirs = lateness_us(time.sleep, seconds)
        print(f"{seconds * 1e3:>8.1f}ms  {ours[0]:>9.2f} / {ours[1]:>8.2f}  {theirs[0]:>9.2f} / {theirs[1]:>8.2f}")


def show_monotonic_clock():
    clock = tempolith.MonotonicClock()
    print("\nA MonotonicClock timing the sleeps:")
    for seconds in DURATIONS:
        before = clock.getTime()
        tempolith.sleep(seconds)
        print(f"  sleep({seconds}) took {(clock.getTime() - before) * 1e6:.1f} us on the clock")
    print(f"  made at {time.ctime(clock._epochTimeAtLastReset)}, reading {clock.getTime():.6f} s")


def show_clock():
    clock = tempolith.Clock()
    print("\nA Clock that is reset, shifted and read:")
    tempolith.sleep(0.01)
    print(f"  after 10 ms:            getTime() = {clock.getTime():+.6f}")
    clock.reset()
    print(f"  reset():                getTime() = {clock.getTime():+.6f}, last reset at {clock.getLastResetTime():.6f}")
    clock.reset(2.0)
    print(f"  reset(2.0):             getTime() = {clock.getTime():+.6f}")
    clock.add(1.5)
    print(f"  add(1.5):               getTime() = {clock.getTime():+.6f}")
    clock.addTime(0.5)
    print(f"  addTime(0.5):           getTime() = {clock.getTime():+.6f}")
    print(f"  since construction:     getTime(False) = {clock.getTime(False):.6f}")
    try:
        clock.reset("soon")
    except TypeError as error:
        print(f"  reset('soon') refused:  {error}")


def show_interpreter():
    build = "free-threaded build" if sysconfig.get_config_var("Py_GIL_DISABLED") else "build with the interpreter lock"
    lock = "on" if sys._is_gil_enabled() else "off"
    print(f"Python {sys.version.split()[0]}, {build}, interpreter lock {lock} now\n")


if __name__ == "__main__":
    show_interpreter()
    show_sleeps()
    show_monotonic_clock()
    show_clock()
