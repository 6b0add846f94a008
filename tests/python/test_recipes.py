"""The recipes' pieces under the load they are written for: the trial
clock of examples/trial_clock.py in four threads against plain calls on a
Clock in the same harness, and the acquisition program of
examples/acquisition.py stopped by a failing thread and by Ctrl-C.
(test_docs.py runs every example once as it stands.)"""

import concurrent.futures
import importlib.util
import re
import signal
import sys
import threading

import pytest

from children import run_python_or_fail_if_it_hangs, start_python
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


# A child that runs the acquisition program for an hour with a trial
# clock whose call sys.argv[2] always fails.
WITH_A_FAILING_THREAD = """
import importlib.util
import sys

spec = importlib.util.spec_from_file_location("acquisition", sys.argv[1])
acquisition = importlib.util.module_from_spec(spec)
spec.loader.exec_module(acquisition)


class Failure(Exception):
    pass


class FailingTrialClock:
    def reset(self):
        self._call("reset")

    def getTime(self):
        self._call("getTime")
        return 0.0

    def _call(self, name):
        if name == sys.argv[2]:
            raise Failure(name)


try:
    acquisition.run(3600, FailingTrialClock())
except Failure as failure:
    print("raised:", failure)
"""


@pytest.mark.parametrize("failing", ["reset", "getTime"], ids=["the stimulus thread fails", "the loggers fail"])
def test_acquisition_ends_with_the_failure_of_one_thread(failing):
    """A thread that fails stops the others, and run() raises its error
    after the first frame (17 ms) instead of running out its hour: a fault
    bound of 60 s."""
    done = run_python_or_fail_if_it_hangs(WITH_A_FAILING_THREAD, str(EXAMPLES / "acquisition.py"), failing)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == f"raised: {failing}"


def test_acquisition_stops_on_ctrl_c_and_summarises():
    child = start_python((EXAMPLES / "acquisition.py").read_text(), "3600")
    try:
        assert child.stdout.readline().startswith("running for 3600 s")
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, stderr
    assert stderr == ""
    assert "stopped by Ctrl-C" in stdout
    assert re.search(r"^\d+ frames, \d+ log records, \d+ samples$", stdout, re.MULTILINE), stdout
