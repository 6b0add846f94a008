"""Many threads on shared and private clocks and sleeps: every call ends in
a result or one of the two access errors, both errors occur, a change never
overlaps another holder, and no change is lost; sleeps on many threads at
once never end early."""

import random
import threading
import time
from fractions import Fraction

import pytest
from exclusive_holds import ExclusiveHolds

pytestmark = pytest.mark.threaded

ACCESS_ERRORS = {"Already borrowed", "Already mutably borrowed"}
THREADS = 8
OPERATIONS = 20000


def run_threads(worker, count):
    """Runs worker(index) on `count` threads at once; returns their results."""
    start = threading.Barrier(count)
    results = [None] * count
    failures = []

    def body(index):
        start.wait()
        try:
            results[index] = worker(index)
        except BaseException as error:  # noqa: BLE001 - reported below
            failures.append(error)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []
    return results


class HeldWhileConverted:
    """A float argument whose conversion lets the other threads run while
    the change that converts it holds the clock."""

    def __init__(self, holds, amount):
        self._holds = holds
        self._amount = amount

    def __float__(self):
        self._holds.enter()
        time.sleep(0)  # gives up the interpreter where there is a global lock
        self._holds.leave()
        return self._amount


def test_shared_clock_refuses_conflicts_and_loses_no_change(tempolith):
    shared = tempolith.Clock()
    holds = ExclusiveHolds()
    before = (shared._timeAtLastReset, shared._epochTimeAtLastReset)

    def read(step):
        seen = holds.snapshot()
        if step == 2:
            assert isinstance(shared.getTime(), float)
        elif step == 3:
            assert shared.getTime(False) >= 0.0
        elif step == 4:
            assert isinstance(shared._epochTimeAtLastReset, float)
        else:
            assert isinstance(shared.getLastResetTime(), float)
        holds.count_read(seen)

    def worker(index):
        rng = random.Random(index)
        applied = 0.0  # halves of small integers: every sum is exact
        changes = reads = 0
        refusals = dict.fromkeys(ACCESS_ERRORS, 0)
        for _ in range(OPERATIONS):
            step = rng.randrange(7)
            amount = rng.randrange(-8, 9) / 2
            try:
                if step == 0:
                    shared.add(HeldWhileConverted(holds, amount))
                    applied += amount
                    changes += 1
                elif step == 1:
                    shared.addTime(t=HeldWhileConverted(holds, amount))
                    applied -= amount
                    changes += 1
                elif step < 6:
                    read(step)
                    reads += 1
                else:
                    tempolith.sleep(rng.choice((0, 1e-6, 2e-5)))
            except RuntimeError as error:
                assert str(error) in ACCESS_ERRORS
                refusals[str(error)] += 1
        return applied, changes, reads, refusals

    results = run_threads(worker, THREADS)
    assert holds.overlaps == 0
    # The threads met: each kind of request was refused, and each kind went
    # through.
    for message in ACCESS_ERRORS:
        assert sum(result[3][message] for result in results) > 0, message
    assert sum(result[1] for result in results) > 0
    assert sum(result[2] for result in results) > 0
    applied = sum(result[0] for result in results)
    assert shared._timeAtLastReset - before[0] == applied
    assert shared._epochTimeAtLastReset - before[1] == applied
    # Access is free again: a change and a read both go through.
    shared.add(0.0)
    shared.getTime()


def test_private_clocks_and_sleeps_on_many_threads(tempolith):
    def worker(index):
        rng = random.Random(1000 + index)
        clock = tempolith.Clock()
        applied = 0.0
        last_unshifted = 0.0
        for _ in range(OPERATIONS // 3):
            amount = rng.randrange(-8, 9) / 2
            clock.add(amount)
            clock.addTime(amount / 2)
            applied += amount - amount / 2
            unshifted = clock.getTime(applyZero=False)
            assert unshifted >= last_unshifted
            last_unshifted = unshifted
            wait = rng.choice((0.0, 1e-5, 1e-4))
            started = time.monotonic()
            tempolith.sleepers(wait)
            assert time.monotonic() - started >= wait - 1e-6  # the monotonic clock's own resolution
        assert clock.getLastResetTime() == applied
        clock.reset()
        assert 0.0 <= clock.getLastResetTime() <= clock.getTime(False)
        return applied

    run_threads(worker, THREADS)


# Spins only (below the 200 us threshold), and blocking waits before the spin.
SLEEPS = [2e-5, 5e-4, 3e-3]


@pytest.mark.parametrize("name", ["sleep", "sleepers"])
def test_sleeps_on_many_threads_at_once_are_never_early(tempolith, name):
    sleep = getattr(tempolith, name)

    def worker(index):
        early = []
        for step in range(60):
            wait = SLEEPS[(index + step) % len(SLEEPS)]
            started = time.monotonic_ns()
            assert sleep(wait) is None
            elapsed = time.monotonic_ns() - started
            if elapsed < round(Fraction(wait) * 10**9):  # the sleep's own target
                early.append((wait, elapsed))
        return early

    assert run_threads(worker, THREADS) == [[]] * THREADS


@pytest.mark.force_parallel_threads(THREADS)
def test_each_parallel_thread_keeps_its_own_clock_consistent(tempolith):
    clock = tempolith.Clock()
    epoch = clock._epochTimeAtLastReset
    total = 0.0
    for step in range(1000):
        amount = (step % 7 - 3) / 4  # quarters: every sum is exact
        clock.add(amount)
        total += amount
        assert clock._timeAtLastReset == total
        assert clock._epochTimeAtLastReset == epoch + total
        tempolith.sleep(0)
    assert clock.getLastResetTime() == total
