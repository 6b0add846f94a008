import concurrent.futures
import sys

import tempolith

shared = tempolith.Clock()  # the experiment's clock, reset at the start of a trial


def aligned_clock(reference):
    """A Clock of the calling thread's own that reads what `reference` reads."""
    own = tempolith.Clock()
    before = own.getTime()
    shared_now = reference.getTime()
    after = own.getTime()
    own.add((before + after) / 2 - shared_now)
    return own


def producer(samples):
    own = aligned_clock(shared)
    stamps = []
    for _ in range(samples):
        stamps.append(own.getTime())  # read only this thread's clock
        tempolith.sleep(0.0005)  # 2 kHz
    # How far apart the two clocks read, read back to back.
    disagreement = abs(own.getTime() - shared.getTime())
    return len(stamps), disagreement


shared.reset()
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    results = list(pool.map(producer, [500] * 4))
lock = "with the interpreter lock" if sys._is_gil_enabled() else "free-threaded"
for count, disagreement in results:
    print(f"{count} samples; the own clock and the shared one {disagreement * 1e6:.2f} µs apart ({lock})")
