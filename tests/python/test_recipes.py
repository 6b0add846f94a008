"""The recipes' pieces under the load they are written for: the trial
clock of examples/trial_clock.py in four threads against plain calls on a
Clock in the same harness. (test_docs.py runs every example once as it stands.)"""

import concurrent.futures
import importlib.util
import sys
import threading

import pytest

from module_location import ROOT

pytestmark = pytest.mark.threaded

EXAMPLES = ROOT / "examples"
REFUSALS = ("Already borrowed", "Already mutably borrowed")
READERS = 3
ROUNDS = 20_000
HARNESS_RUNS = 20


def example(name):
    """examples/`name`.py as a module; its program runs only as __main__."""
    spec = importlib.util.spec_from_file_location(f"example_{name}", EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def refusals_under_load(reset, read):
    """One thread calls `reset` ROUNDS times while READERS threads call
    `read` until it is done, all as fast as they can: the refusals that
    each thread met, the resetter's first."""
    start = threading.Barrier(READERS + 1)
    done = threading.Event()

    def refused(call):
        try:
            call()
        except RuntimeError as error:
            if str(error) not in REFUSALS:
                raise
            return 1
        return 0

    def resetter():
        start.wait()
        try:
            return sum(refused(reset) for _ in range(ROUNDS))
        finally:
            done.set()

    def reader():
        start.wait()
        count = 0
        while not done.is_set():
            count += refused(read)
        return count

    with concurrent.futures.ThreadPoolExecutor(READERS + 1) as pool:
        futures = [pool.submit(resetter), *(pool.submit(reader) for _ in range(READERS))]
        return [future.result() for future in futures]


def test_trial_clock_refuses_nothing_while_it_is_reset():
    clock = example("trial_clock").TrialClock()
    assert refusals_under_load(clock.reset, clock.getTime) == [0] * (READERS + 1)


def test_plain_calls_in_the_same_harness_are_refused_only_without_the_interpreter_lock(tempolith):
    """With the lock a call without arguments runs whole between two
    switches. Without it the threads overlap in every run of the harness
    where they have two processors (thousands of refusals per run on
    3.14t); on one they overlap only where one is preempted inside a call,
    which 23 runs of 100 did not meet: up to HARNESS_RUNS runs, to the
    first refusal."""
    if sys._is_gil_enabled():
        clock = tempolith.Clock()
        assert refusals_under_load(clock.reset, clock.getTime) == [0] * (READERS + 1)
        return
    for _ in range(HARNESS_RUNS):
        clock = tempolith.Clock()
        if sum(refusals_under_load(clock.reset, clock.getTime)) > 0:
            return
    pytest.fail(f"no call was refused in {HARNESS_RUNS} runs")
