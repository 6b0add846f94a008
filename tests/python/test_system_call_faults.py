"""The module's clock and sleep system calls failing or reporting nonsense,
and whether it holds the interpreter when it reads the clock: each case runs
in a child that preloads the fault library built from
tests/preload/system_call_faults.cpp, which changes what clock_gettime and
nanosleep do for the module's calls only, and counts the module's readings.
The child switches a fault on and off through the library's TEMPOLITH_FAULT_*
variables while it runs."""

import errno
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from children import FILL_STANDARD_ERROR, SUPPORT_ON_PATH, SYSTEM_CALLS, THREAD_ENDS, run_python, start_python
from elf_needs import elf_machine
from failure_report import REPORT
from fault_library import LIBRARY, NEWER_GLIBC

BEFORE_EPOCH = "Uh oh. The system clock took a shit."
REALTIME_FAILED = "clock_gettime(CLOCK_REALTIME) failed: Invalid argument"
MONOTONIC_FAILED = "clock_gettime(CLOCK_MONOTONIC) failed: Invalid argument"

pytestmark = [
    pytest.mark.skipif(
        "libasan" in os.environ.get("LD_PRELOAD", ""),
        reason="the sanitizer runtime's own clock_gettime would stand between the module and the fault "
        "library, hiding the module as the caller",
    ),
    pytest.mark.skipif(
        NEWER_GLIBC is not None,
        reason=f"the fault library {LIBRARY} was built for glibc {NEWER_GLIBC}, newer than this system's",
    ),
]


def failing(code=errno.EINVAL):
    """A fault setting: the call fails with errno `code`."""
    return f"errno {code}"


def reading(seconds, nanoseconds):
    """A fault setting: the clock reports this reading."""
    return f"{seconds} {nanoseconds}"


# The start of every child: attempt(call) prints how a call ended, one line.
ATTEMPT = """
import json, os, sys, tempolith
def attempt(call):
    try:
        call()
    except BaseException as failure:
        print(f"{type(failure).__name__}: {failure}")
    else:
        print("ok")
"""


def test_the_fault_library_is_built_for_the_machine_of_the_interpreter():
    assert LIBRARY.is_file(), f"{LIBRARY} is missing: configure the build with -DTEMPOLITH_TESTS=ON"
    interpreter = pathlib.Path(os.path.realpath(sys.executable))
    assert elf_machine(LIBRARY.read_bytes()) == elf_machine(interpreter.read_bytes()), LIBRARY


def fault_environment(**settings):
    """The environment changes that preload the fault library after whatever
    is preloaded here; `settings` become TEMPOLITH_FAULT_<NAME> variables."""
    assert LIBRARY.is_file(), f"{LIBRARY} is missing: configure the build with -DTEMPOLITH_TESTS=ON"
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(LIBRARY)]))
    env = {"LD_PRELOAD": preload}
    env.update((f"TEMPOLITH_FAULT_{name.upper()}", value) for name, value in settings.items())
    return env


def run_with_faults(code, **settings):
    """Runs `code` in a child with the fault library preloaded and `settings`
    (fault_environment)."""
    return run_python(ATTEMPT + textwrap.dedent(code), env=fault_environment(**settings))


def reports(stderr):
    """(source file name, message) of each failure report; standard error
    must hold nothing else."""
    found = []
    position = 0
    while position < len(stderr):
        report = REPORT.match(stderr, position)
        assert report is not None, stderr
        found.append((pathlib.PurePath(report["file"]).name, report["message"]))
        position = report.end()
    return found


def test_only_the_module_sees_the_faults():
    done = run_with_faults(
        """
        import threading, time
        wall = time.time()
        monotonic = time.monotonic()
        time.sleep(0.001)
        woken = threading.Event().wait(0.001)
        print(json.dumps({"wall": wall, "monotonic": monotonic, "woken": woken}))
        attempt(tempolith.MonotonicClock)
        del os.environ["TEMPOLITH_FAULT_MONOTONIC"]
        attempt(tempolith.MonotonicClock)
        del os.environ["TEMPOLITH_FAULT_REALTIME"]
        before = time.time()
        epoch = tempolith.MonotonicClock()._epochTimeAtLastReset
        after = time.time()
        print(json.dumps([before, epoch, after]))
        """,
        realtime=reading(-1, 0),
        monotonic=failing(),
    )
    assert done.returncode == 0, done.stderr
    own_reads, monotonic_fault, wall_fault, real_reads = done.stdout.splitlines()
    # The interpreter's clock readings and timed waits went to the real clocks.
    own_reads = json.loads(own_reads)
    assert own_reads["wall"] > 0
    assert own_reads["monotonic"] > 0
    assert own_reads["woken"] is False
    # ... while the module's, in the same process, met the faults.
    assert monotonic_fault == f"InternalFailure: {MONOTONIC_FAILED}"
    assert wall_fault == f"RuntimeError: {BEFORE_EPOCH}"
    # With the faults off, the module's calls reach the real clocks.
    before, epoch, after = json.loads(real_reads)
    assert before - 1e-6 <= epoch <= after + 1e-6
    assert reports(done.stderr) == [("monotonic_instant.cpp", MONOTONIC_FAILED)]


@pytest.mark.parametrize("seconds, nanoseconds", [(-1, 0), (-1, 999_999_999)])
def test_wall_clock_before_the_epoch_refuses_construction(seconds, nanoseconds):
    done = run_with_faults(
        """
        attempt(tempolith.MonotonicClock)
        attempt(tempolith.Clock)
        """,
        realtime=reading(seconds, nanoseconds),
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"RuntimeError: {BEFORE_EPOCH}\n" * 2
    assert done.stderr == ""


@pytest.mark.parametrize(
    "seconds, nanoseconds, expected",
    [(0, 0, 0.0), (0, 1, 1e-09), (12, 500_000_000, 12.5), (1, 999_999_999, 1.999999999)],
)
def test_wall_clock_reading_becomes_the_epoch_time(seconds, nanoseconds, expected):
    done = run_with_faults(
        f"""
        clock = tempolith.Clock()
        os.environ["TEMPOLITH_FAULT_REALTIME"] = {reading(seconds, nanoseconds)!r}
        print(repr(tempolith.MonotonicClock()._epochTimeAtLastReset))
        print(repr(tempolith.Clock()._epochTimeAtLastReset))
        clock.reset()
        print(repr(clock._epochTimeAtLastReset))
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{expected!r}\n" * 3
    assert done.stderr == ""


@pytest.mark.parametrize(
    "fault, message",
    [
        (failing(), REALTIME_FAILED),
        (reading(5, 1_000_000_000), "the wall clock reported 1000000000 nanoseconds"),
        (reading(5, -1), "the wall clock reported -1 nanoseconds"),
    ],
    ids=["error", "too-many-nanoseconds", "negative-nanoseconds"],
)
def test_unreadable_wall_clock_raises_internal_failure(fault, message):
    done = run_with_faults(
        f"""
        os.environ["TEMPOLITH_FAULT_REALTIME"] = {fault!r}
        attempt(tempolith.MonotonicClock)
        attempt(tempolith.Clock)
        del os.environ["TEMPOLITH_FAULT_REALTIME"]
        attempt(lambda: tempolith.sleep(0.001))
        clock = tempolith.Clock()
        clock.add(1.5)
        print(clock.getLastResetTime())
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"InternalFailure: {message}"] * 2 + ["ok", "1.5"]
    assert reports(done.stderr) == [("wall_clock.cpp", message)] * 2


@pytest.mark.parametrize(
    "fault, outcome, reported",
    [
        (reading(-1, 0), f"RuntimeError: {BEFORE_EPOCH}", []),
        (failing(), f"InternalFailure: {REALTIME_FAILED}", [("wall_clock.cpp", REALTIME_FAILED)]),
    ],
    ids=["before-epoch", "unreadable"],
)
def test_reset_with_a_failing_wall_clock_keeps_the_new_offset(fault, outcome, reported):
    done = run_with_faults(
        f"""
        clock = tempolith.Clock()
        epoch = clock._epochTimeAtLastReset
        before = clock.getTime(False)
        os.environ["TEMPOLITH_FAULT_REALTIME"] = {fault!r}
        attempt(lambda: clock.reset(1.0))
        after = clock.getTime(False)
        state = [clock._timeAtLastReset, clock._epochTimeAtLastReset]
        clock.add(0.5)
        added = [clock._timeAtLastReset, clock._epochTimeAtLastReset]
        print(json.dumps({{"epoch": epoch, "before": before, "after": after, "state": state, "added": added}}))
        """
    )
    assert done.returncode == 0, done.stderr
    attempted, values = done.stdout.splitlines()
    assert attempted == outcome
    values = json.loads(values)
    offset, epoch = values["state"]
    # The offset is 1.0 plus the seconds from construction to the reset,
    # which lie between the two readings taken around it.
    assert 1.0 < offset
    assert 1.0 + values["before"] <= offset <= 1.0 + values["after"]
    assert epoch == values["epoch"]
    # Access was given back: the shift went through on both fields.
    assert values["added"] == [offset + 0.5, epoch + 0.5]
    assert reports(done.stderr) == reported


@pytest.mark.parametrize("function", ["sleep", "sleepers"])
def test_non_positive_spans_return_without_reading_the_failing_clock(function):
    done = run_with_faults(
        f"""
        import math
        for seconds in [0, 0.0, -0.0, -5, -math.inf, 1e-10]:
            attempt(lambda: tempolith.{function}(seconds))
        """,
        monotonic=failing(),
    )
    assert done.returncode == 0, done.stderr
    # The last span is positive: the clock's failure reaches it.
    assert done.stdout.splitlines() == ["ok"] * 5 + [f"InternalFailure: {MONOTONIC_FAILED}"]
    assert reports(done.stderr) == [("monotonic_instant.cpp", MONOTONIC_FAILED)]


@pytest.mark.parametrize(
    "fault, message",
    [
        (failing(), MONOTONIC_FAILED),
        (reading(5, 1_000_000_000), "the monotonic clock reported 1000000000 nanoseconds"),
    ],
    ids=["error", "too-many-nanoseconds"],
)
def test_monotonic_clock_failing_in_the_middle_of_a_sleep(fault, message):
    # The sleep's first two readings (its start, then the elapsed time that
    # leads to a blocking wait of 25 ms) are real; the third one fails.
    done = run_with_faults(
        SUPPORT_ON_PATH
        + textwrap.dedent(
            """
            from counting_thread import counting_thread
            # With a switch interval of a second, the counter gets the
            # interpreter back from the main thread only when that releases it.
            with counting_thread(1.0) as count:
                before = count()
                attempt(lambda: tempolith.sleep(0.05))
                counted = count() - before
                del os.environ["TEMPOLITH_FAULT_MONOTONIC"]
                attempt(lambda: tempolith.sleep(0.001))
            print(counted)
            """
        ),
        monotonic=fault,
        monotonic_from_call="3",
    )
    assert done.returncode == 0, done.stderr
    failed, next_sleep, counted = done.stdout.splitlines()
    assert failed == f"InternalFailure: {message}"
    assert next_sleep == "ok"
    # The other thread ran while the main one was inside the failing sleep.
    assert int(counted) > 0
    assert reports(done.stderr) == [("monotonic_instant.cpp", message)]


# Prints how many monotonic readings the module made during `call` with the
# interpreter held and with it released, as the fault library counted them.
COUNTING_READINGS = """
import ctypes, math
counted = ctypes.CDLL(None).tempolith_monotonic_readings
counted.restype = ctypes.c_uint64
def readings(call):
    before = {"held": counted(1), "released": counted(0)}
    attempt(call)
    print(json.dumps({"held": counted(1) - before["held"], "released": counted(0) - before["released"]}))
"""


@pytest.mark.parametrize(
    "call, released",
    [
        ("tempolith.sleep(0.0001)", True),  # spins only
        ("tempolith.sleep(0.005)", True),  # blocks, then spins
        ("tempolith.sleepers(t=0.005)", True),
        ("tempolith.sleep(math.nan)", True),  # the start reading, then the conversion fails
        # The clocks read with the interpreter held, which shows that the
        # library tells the two apart.
        ("tempolith.MonotonicClock()", False),
        ("tempolith.Clock().getTime()", False),
    ],
)
def test_a_sleep_reads_the_clock_only_with_the_interpreter_released(call, released):
    done = run_with_faults(COUNTING_READINGS + f"readings(lambda: {call})\n")
    assert done.returncode == 0, done.stderr
    readings = json.loads(done.stdout.splitlines()[-1])
    if released:
        assert readings["held"] == 0 and readings["released"] > 0, readings
    else:
        assert readings["released"] == 0 and readings["held"] > 0, readings


@pytest.mark.parametrize("code", [errno.EINVAL, errno.EFAULT], ids=errno.errorcode.get)
def test_nanosleep_failure_ends_a_blocking_sleep(code):
    message = f"nanosleep failed: {os.strerror(code)}"
    done = run_with_faults(
        f"""
        os.environ["TEMPOLITH_FAULT_NANOSLEEP"] = {failing(code)!r}
        attempt(lambda: tempolith.sleep(0.05))
        # Below the 200 us spin threshold: no blocking wait at all.
        attempt(lambda: tempolith.sleep(0.0001))
        del os.environ["TEMPOLITH_FAULT_NANOSLEEP"]
        attempt(lambda: tempolith.sleep(0.05))
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"InternalFailure: {message}", "ok", "ok"]
    assert reports(done.stderr) == [("accurate_sleep.cpp", message)]


# A sleep whose wait fails, in a thread that is cancelled either before the
# wait (the cancel came while its argument converted, and waits, pending,
# for a cancellation point) or while the failure's report blocks in its write
# to a standard error that is full until the parent reads it. The report is
# written once the interpreter is back, with cancellation held off: it
# arrives whole, the call raises InternalFailure, and the thread ends at its
# next cancellation point, in time.sleep. The child ends with os._exit and,
# on the free-threaded build, never collects (children.THREAD_ENDS): the
# collector would walk the ended thread's frames, on its dead stack.
CANCELLED_AROUND_A_FAILING_WAIT = THREAD_ENDS + SYSTEM_CALLS + FILL_STANDARD_ERROR + """
import ctypes, os, sys, threading, time
import tempolith

# Without the lock's own hazard: with the lock, a thread cancelled while it
# waits to take the lock back ends owning the lock's mutex. Once the module
# has returned, the thread gives the lock up only in time.sleep, where the
# cancel acts, since no switch interval asks it to earlier (under emulation
# the few steps between take longer than the default interval).
sys.setswitchinterval(1000)
libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]
span, cancel = float(sys.argv[1]), sys.argv[2]

if cancel == "while reporting":
    fill_standard_error()

class CancellingItsThread:
    def __float__(self):
        libc.pthread_cancel(threading.get_ident())
        return span

native_id = None
raised = None

def sleeper():
    global native_id, raised
    native_id = threading.get_native_id()
    try:
        tempolith.sleep(CancellingItsThread() if cancel == "pending" else span)
    except BaseException as error:
        raised = f"{type(error).__name__}: {error}"
    time.sleep(30)
    print("the sleep returned", flush=True)

thread = threading.Thread(target=sleeper, daemon=True)
thread.start()
deadline = time.monotonic() + 30
if cancel == "while reporting":
    while native_id is None or current_call(native_id) != WRITE_CALL:
        assert time.monotonic() < deadline, "the report never blocked"
        time.sleep(0.001)
    assert libc.pthread_cancel(thread.ident) == 0
    print("cancelled", flush=True)
while native_id is None or os.path.exists(f"/proc/self/task/{native_id}"):
    assert time.monotonic() < deadline, "the cancelled thread goes on"
    time.sleep(0.001)
print("raised", raised, flush=True)
os._exit(0)
"""

# name -> (span, fault settings, where it is reported, message)
FAILING_WAITS = {
    "nanosleep failing": (0.05, {"nanosleep": failing()}, "accurate_sleep.cpp", "nanosleep failed: Invalid argument"),
    # The start reading is real; the next one, in the spin, fails.
    "clock failing mid-sleep": (
        0.0001,
        {"monotonic": failing(), "monotonic_from_call": "2"},
        "monotonic_instant.cpp",
        MONOTONIC_FAILED,
    ),
}


@pytest.mark.parametrize("cancel", ["pending", "while reporting"])
@pytest.mark.parametrize("wait", FAILING_WAITS, ids=list(FAILING_WAITS))
def test_a_failing_wait_reports_after_the_interpreter_is_back_whatever_the_cancel(wait, cancel):
    span, settings, file, message = FAILING_WAITS[wait]
    child = start_python(CANCELLED_AROUND_A_FAILING_WAIT, str(span), cancel, env=fault_environment(**settings))
    try:
        # Standard error is read only once the thread is cancelled in its write.
        cancelled = child.stdout.readline() if cancel == "while reporting" else "cancelled\n"
        stdout, stderr = child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        stdout, stderr = child.communicate()
    finally:
        child.kill()
    assert (child.returncode, cancelled, stdout) == (0, "cancelled\n", f"raised InternalFailure: {message}\n"), stderr[-2000:]
    assert reports(stderr.lstrip(".")) == [(file, message)]
