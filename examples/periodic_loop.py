import math

import tempolith

PERIOD = 0.001  # 1 kHz
STEPS = 500


def work(step):
    if step == 100:
        tempolith.sleep(0.0025)  # an overrun: the next two deadlines pass meanwhile


clock = tempolith.MonotonicClock()
start = clock.getTime()
step = 0
missed = 0
while step < STEPS:
    work(step)
    # The next deadline still ahead: the next step's, or after an overrun a
    # later one, so that the loop keeps its phase instead of rushing.
    due = max(step + 1, math.floor((clock.getTime() - start) / PERIOD) + 1)
    missed += due - (step + 1)
    step = due
    tempolith.sleep(start + step * PERIOD - clock.getTime())

elapsed = clock.getTime() - start
print(f"{STEPS} periods in {elapsed:.6f} s ({STEPS * PERIOD:.6f} s planned), {missed} deadlines missed")
