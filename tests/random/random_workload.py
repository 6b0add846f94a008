"""The workload of the randomized run, in an interpreter of its own that
random_run.py starts and watches:

    python random_workload.py --seed N --seconds S --threads K \
        --progress FILE --result FILE [--build DIR] [--leak-steps N] [--timeout S]

The main thread and K worker threads each carry out their own stream of
steps (random_plan.py) on private and shared clocks for S seconds, while a
timer signal runs a step of its own stream in its handler every few
milliseconds, from the main thread's first step done on. Then the end
checks: the shifts of the shared clocks add up, the unraisable hook was
called just where due, the resumed InternalFailures were displayed, and
Python code wrote nothing to sys.stderr.
With --leak-steps, the leak rounds come first: the same N steps on one
thread, once to warm up and three times counted, with the total reference
count and the allocated blocks before and after each counted round.

Before each step its index goes into the stream's counter in the progress
file, so that the runner can rebuild the trace after a crash. The result
(JSON) holds the violation, if any, and what the runner checks standard
error against: the native failure reports and resumed failures due.
Exits 1 on a violation.
"""

import argparse
import faulthandler
import gc
import importlib
import itertools
import json
import mmap
import random
import signal
import sys
import sysconfig
import threading
import time
import traceback
from collections import Counter

from module_location import INSTALLED
from random_operations import OPERATIONS
from random_state import MODULE_NAME, Env, Stream, Violation
from random_plan import stream_names, steps, trace

LEAK_ROUNDS = 3
# Growth of the total reference count, and of the allocated blocks, over a
# leak round that still counts as flat (a few; a leak on a path grows them
# by each of its calls).
LEAK_ALLOWANCE = 20
TIMER_PERIODS = (0.001, 0.002, 0.005)
COUNTER_SIZE = 8


class Progress:
    """One counter a stream in a shared file: the index of its current step
    plus one (0: not started)."""

    def __init__(self, path, streams):
        with open(path, "r+b") as file:
            self._map = mmap.mmap(file.fileno(), streams * COUNTER_SIZE)
        self._counters = memoryview(self._map).cast("q")

    def mark(self, slot, index):
        self._counters[slot] = index + 1


class CapturedStderr:
    """sys.stderr of the workload: whatever Python code writes to it is kept
    (and fails the run)."""

    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)
        return len(text)

    def flush(self):
        pass

    def isatty(self):
        return False


class PerThreadCounts:
    """Counts by key, each thread into a Counter of its own: without a
    lock, which a thread's signal handler could find taken by the thread."""

    def __init__(self):
        self._local = threading.local()
        self._counters = []

    def _own(self):
        counts = getattr(self._local, "counts", None)
        if counts is None:
            counts = self._local.counts = Counter()
            self._counters.append(counts)
        return counts

    def count(self, key):
        self._own()[key] += 1

    def own_total(self):
        """How many the calling thread has counted."""
        counts = getattr(self._local, "counts", None)
        return 0 if counts is None else sum(counts.values())

    def total(self):
        return sum(self._counters, Counter())


class Run:
    """The streams of one workload, what they must have caused, and the first
    violation; the hooks through which the interpreter reports to it."""

    def __init__(self, env, options, captured):
        self.env = env
        self.seed = options.seed
        self.names = stream_names(options.threads)
        self.threads = options.threads
        self.seconds = options.seconds
        self.progress = Progress(options.progress, len(self.names))
        self.captured = captured
        self.stop = threading.Event()
        self.violation = None
        self.unraisable = PerThreadCounts()  # the unraisable hook's calls, by exception
        self.unraisable_due = 0
        self.reports = Counter(env.reports)
        self.resumed = Counter()
        self.endings = PerThreadCounts()  # the displayed exceptions, by their last line
        self.tally = Counter()
        self.steps = Counter()
        self.streams = []
        self.leaks = None
        self.in_handler = False
        sys.unraisablehook = self.on_unraisable
        sys.excepthook = self.on_uncaught

    def on_unraisable(self, unraisable):
        self.unraisable.count(type(unraisable.exc_value).__name__)

    def on_uncaught(self, kind, value, traceback_):
        """The display of an exception that no Python code caught: that of a
        resumed InternalFailure, which the module has the interpreter print.
        Counted by its last line; the whole traceback's display fills caches
        of the interpreter's for a long while, which the leak rounds would
        count."""
        self.endings.count(traceback.format_exception_only(kind, value)[-1])

    def unraisable_count(self):
        return self.unraisable.own_total()

    def fail(self, stream, index, text):
        if self.violation is None:
            self.violation = {"stream": stream, "step": index, "text": text}
        self.stop.set()

    def fail_at_end(self, text):
        self.fail("the end checks", -1, text)

    def step(self, stream, slot, step):
        """Carries out one step; False once a check has failed."""
        self.progress.mark(slot, step.index)
        try:
            OPERATIONS[step.operation].run(stream, step)
        except Violation as violation:
            self.fail(stream.name, step.index, str(violation))
            return False
        except BaseException:  # noqa: BLE001 - a fault of the harness, reported as such
            self.fail(stream.name, step.index, "the harness failed:\n" + traceback.format_exc())
            return False
        stream.tally["steps"] += 1
        return True

    def drive(self, stream, deadline):
        slot = self.names.index(stream.name)
        for step in steps(self.seed, stream.name):
            if self.stop.is_set() or time.monotonic() >= deadline or not self.step(stream, slot, step):
                return

    def on_alarm(self, signum, frame):
        # The signal stream begins once the main thread has carried out its
        # first step, so that a failure of that step is the one reported
        # however the process is scheduled.
        if self.in_handler or self.stop.is_set() or not self.main_stream.tally["steps"]:
            return
        self.in_handler = True
        try:
            self.step(self.signal_stream, self.names.index("signal"), next(self.signal_steps))
        finally:
            self.in_handler = False

    def absorb(self, stream):
        self.reports.update(stream.reports)
        self.resumed.update(stream.resumed)
        self.unraisable_due += stream.unraisable_due
        self.tally.update(stream.tally)
        self.steps[stream.name] += stream.tally["steps"]

    def run_threads(self):
        deadline = time.monotonic() + self.seconds
        main = self.main_stream = Stream(self.env, "main", self.unraisable_count)
        workers = [Stream(self.env, name, self.unraisable_count) for name in self.names[1:1 + self.threads]]
        self.signal_stream = Stream(self.env, "signal", self.unraisable_count)
        self.signal_steps = steps(self.seed, "signal")
        self.streams = [main, *workers, self.signal_stream]
        threads = [threading.Thread(target=self.drive, args=(worker, deadline), name=worker.name)
                   for worker in workers]
        period = random.Random(f"{self.seed}/timer").choice(TIMER_PERIODS)
        previous = signal.signal(signal.SIGALRM, self.on_alarm)
        signal.setitimer(signal.ITIMER_REAL, period, period)
        try:
            for thread in threads:
                thread.start()
            self.drive(main, deadline)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            self.stop.set()
            for thread in threads:
                thread.join()
            signal.signal(signal.SIGALRM, previous)
        for stream in self.streams:
            self.absorb(stream)
        if self.violation is None:
            self.check_shared_clocks()

    def check_shared_clocks(self):
        """Every shift that went through is in the shared clocks' fields, and
        the clocks are free again."""
        for index, ledger in enumerate(self.env.ledgers):
            total = sum(stream.ledger[index] for stream in self.streams)
            expected = (ledger.start[0] + total, ledger.start[1] + total)
            fields = (ledger.clock._timeAtLastReset, ledger.clock._epochTimeAtLastReset)
            if fields != expected:
                self.fail_at_end(f"shared clock {index} has the fields {fields}, its shifts add up to {expected}")
        try:
            for ledger in self.env.ledgers:
                ledger.clock.add(0.0)
                ledger.clock.getTime()
            self.env.wild.reset()
            self.env.wild.getTime()
        except RuntimeError as error:
            self.fail_at_end(f"a shared clock is still held after the threads have ended: {error!r}")

    def leak_rounds(self, count):
        """The same `count` steps on one thread, once to warm up, then
        LEAK_ROUNDS times between readings of the reference count and the
        allocated blocks."""
        slot = self.names.index("leak")

        def one_round():
            stream = Stream(self.env, "leak", self.unraisable_count)
            for step in itertools.islice(steps(self.seed, "leak"), count):
                if not self.step(stream, slot, step):
                    return False
            self.absorb(stream)
            return True

        growth = []
        if not one_round():
            return
        for _ in range(LEAK_ROUNDS):
            gc.collect()
            references, blocks = sys.gettotalrefcount(), sys.getallocatedblocks()
            if not one_round():
                return
            gc.collect()
            growth.append((sys.gettotalrefcount() - references, sys.getallocatedblocks() - blocks))
        self.leaks = growth
        # A leak grows the counts in every round, a cache that fills late in
        # one only.
        for index, what in enumerate(("total reference count", "allocated blocks")):
            least = min(abs(counts[index]) for counts in growth)
            if least > LEAK_ALLOWANCE:
                self.fail("the leak rounds", -1, f"the {what} grew by {least} or more in each leak round of "
                                                 f"{count} steps ([references, blocks]: {growth})")

    def check_output(self):
        """Python code wrote nothing to sys.stderr, the resumed failures were
        displayed, and the unraisable hook was called just where due."""
        if self.violation is not None:
            return
        if self.captured.parts:
            self.fail_at_end(f"unexpected output on sys.stderr: {''.join(self.captured.parts)[:4000]}")
        elif (endings := self.endings.total()) != self.resumed:
            self.fail_at_end(f"exceptions displayed {dict(endings)}, resumed failures due {dict(self.resumed)}")
        elif (unraisable := self.unraisable.total()) != +Counter({"ValueError": self.unraisable_due}):
            self.fail_at_end(f"unraisable hook calls {dict(unraisable)}, due {self.unraisable_due} ValueError")

    def result(self):
        return {
            "violation": self.violation,
            "reports": dict(self.reports),
            "resumed": sum(self.resumed.values()),
            "steps": dict(self.steps),
            "tally": dict(self.tally),
            "leaks": self.leaks,
            "numpy": self.env.numpy is not None,
        }


def model_check(module, seed, count):
    """The model check alone, in this interpreter: `count` steps of plain
    values on one thread's private clocks of `module` (the module, or a
    stand-in for it). Returns None, or the failing step, what was wrong and
    the trace of steps that led to it."""
    stream = Stream(Env(module, shared=False), "model")
    for step in itertools.islice(steps(seed, "model"), count):
        try:
            OPERATIONS[step.operation].run(stream, step)
        except Violation as violation:
            return step, str(violation), trace(seed, "model", step.index, 20)
    return None


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", required=True)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--threads", type=int, required=True)
    parser.add_argument("--progress", required=True)
    parser.add_argument("--result", required=True)
    parser.add_argument("--build", default=INSTALLED)
    parser.add_argument("--leak-steps", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=600)
    return parser.parse_args(argv)


def optional_numpy():
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def main(argv):
    options = parse(argv)
    captured = CapturedStderr()
    sys.stderr = captured
    # A crash or a hang shows every thread's Python stack on the real
    # standard error.
    faulthandler.enable(file=sys.__stderr__, all_threads=True)
    faulthandler.dump_traceback_later(options.timeout, exit=True, file=sys.__stderr__)
    if options.build != INSTALLED:
        sys.path.insert(0, options.build)
    module = importlib.import_module(MODULE_NAME)
    if not sysconfig.get_config_var("Py_GIL_DISABLED"):
        sys.setswitchinterval(5e-5)  # threads meet inside each other's conversions more often
    run = Run(Env(module, optional_numpy()), options, captured)
    if options.leak_steps:
        run.leak_rounds(options.leak_steps)
    if run.violation is None:
        run.run_threads()
    run.check_output()
    with open(options.result, "w") as file:
        json.dump(run.result(), file)
    faulthandler.cancel_dump_traceback_later()
    return 0 if run.violation is None else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
