import contextlib
import os
import threading

import tempolith

PERIOD = 0.001  # 1 kHz
STEPS = 1000  # one second: a loop at real-time priority that never sleeps holds its processor
PRIORITY = 50
LATE = 100e-6  # a wake more than 100 µs after its deadline misses it

REFUSED = """\
SCHED_FIFO refused ({error}): the loop runs at the normal policy, where other work can delay a wake by milliseconds.
To allow priority {priority}:
- an RLIMIT_RTPRIO of {priority} or more for this user: `ulimit -r {priority}` in the shell that starts the program
  (up to the hard limit, 0 by default), or a line `USER - rtprio {priority}` in /etc/security/limits.conf (from the
  user's next login);
- or start the program with CAP_SYS_NICE, as root: `chrt -f {priority} python3 program.py`, or
  CPUSchedulingPolicy=fifo and CPUSchedulingPriority={priority} in its systemd unit (not `setcap` on the
  interpreter: every program that anyone runs with it would have the right)."""


@contextlib.contextmanager
def real_time_priority(priority):
    """The calling thread, and only it, at SCHED_FIFO for the block, with
    its own policy back after; yields whether it got it."""
    policy, parameters = os.sched_getscheduler(0), os.sched_getparam(0)
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(priority))
    except PermissionError as error:
        print(REFUSED.format(error=error, priority=priority))
        yield False
        return
    try:
        yield True
    finally:
        os.sched_setscheduler(0, policy, parameters)


def timing_loop(results):
    with real_time_priority(PRIORITY) as raised:
        clock = tempolith.MonotonicClock()
        start = clock.getTime()
        latest, missed = 0.0, 0
        for step in range(1, STEPS + 1):
            deadline = start + step * PERIOD
            tempolith.sleep(deadline - clock.getTime())
            late = clock.getTime() - deadline
            latest = max(latest, late)
            missed += late > LATE
    results.update(raised=raised, latest=latest, missed=missed)


results = {}
timer = threading.Thread(target=timing_loop, args=(results,), name="timing")
timer.start()
timer.join()
policy = f"SCHED_FIFO priority {PRIORITY}" if results["raised"] else "the normal policy"
print(f"{STEPS} deadlines at {1 / PERIOD:g} Hz, at {policy}: {results['missed']} missed "
      f"(woken over {LATE * 1e6:g} µs late), the latest {results['latest'] * 1e6:.1f} µs late")
