"""Many threads on shared and private clocks and sleeps: every call ends in
a result or one of the two access errors, and no change is lost."""

import random
import threading
import time

import pytest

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


@pytest.mark.timeout(240)
def test_shared_clock_loses_no_change(tempolith):
    shared = tempolith.Clock()
    before = (shared._timeAtLastReset, shared._epochTimeAtLastReset)

    def worker(index):
        rng = random.Random(index)
        applied = 0.0  # halves of small integers: every sum is exact
        refused = 0
        for _ in range(OPERATIONS):
            step = rng.randrange(7)
            amount = rng.randrange(-8, 9) / 2
            try:
                if step == 0:
                    shared.add(amount)
                    applied += amount
                elif step == 1:
                    shared.addTime(t=amount)
                    applied -= amount
                elif step == 2:
                    assert isinstance(shared.getTime(), float)
                elif step == 3:
                    assert shared.getTime(False) >= 0.0
                elif step == 4:
                    assert isinstance(shared._epochTimeAtLastReset, float)
                elif step == 5:
                    assert isinstance(shared.getLastResetTime(), float)
                else:
                    tempolith.sleep(rng.choice((0, 1e-6, 2e-5)))
            except RuntimeError as error:
                assert str(error) in ACCESS_ERRORS
                refused += 1
        return applied, refused

    results = run_threads(worker, THREADS)
    applied = sum(result[0] for result in results)
    assert shared._timeAtLastReset - before[0] == applied
    assert shared._epochTimeAtLastReset - before[1] == applied
    # Access is free again: a change and a read both go through.
    shared.add(0.0)
    shared.getTime()


@pytest.mark.timeout(240)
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


@pytest.mark.force_parallel_threads(THREADS)
@pytest.mark.timeout(240)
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
