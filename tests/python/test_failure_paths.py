"""What reaches standard error when native code fails: the failure report,
an uncaught InternalFailure and the memory-exhaustion line (a resumed
InternalFailure's lines are in test_internal_failure.py); and what a call
raises when memory or stack runs out, down to each of its allocations
failing in turn. Each runs in its own interpreter."""

import os
import re
import signal
import subprocess
import textwrap
import threading

import pytest

from allocation_sweep import run_sweep
from children import DEBUG_BUILD, DEBUG_PYTHON, SYSTEM_CALLS, python_command, run_python
from failure_report import DURATION_FAILURE, REPORT
from memory_limit import MEMORY_LIMIT, NOT_LIMITED, NOT_LIMITED_STATUS, skip_unless_limited


@pytest.mark.parametrize(
    "limit_call",
    ["lambda resource, limits: None", "lambda resource, limits: real_setrlimit(resource, (limits[0] * 2,) * 2)"],
    ids=["ignored", "another limit"],
)
def test_a_memory_limit_that_does_not_take_stops_the_child_before_it_fills_memory(limit_call):
    done = run_python(
        f"""
    import resource
    real_setrlimit = resource.setrlimit
    resource.setrlimit = {limit_call}
    """
        + MEMORY_LIMIT
        + """
    limit_memory(200_000_000)
    print("went on to fill memory")
    """
    )
    assert (done.returncode, done.stdout, done.stderr) == (NOT_LIMITED_STATUS, NOT_LIMITED + "\n", "")


def test_native_failure_reports_and_the_module_stays_usable():
    done = run_python(
        """
        import tempolith
        try:
            tempolith.sleep(float("nan"))
        except BaseException as failure:
            print(type(failure).__name__, failure.args)
        print(open("/proc/self/comm").read().strip())
        tempolith.sleep(0.001)
        clock = tempolith.Clock()
        clock.add(1.5)
        print(clock.getLastResetTime())
        """
    )
    assert done.returncode == 0, done.stderr
    failure, process_name, shifted = done.stdout.splitlines()
    assert failure == f"InternalFailure ({DURATION_FAILURE!r},)"
    assert shifted == "1.5"
    # Exactly one report, and nothing else: thread, source location, message.
    report = REPORT.fullmatch(done.stderr)
    assert report is not None, done.stderr
    assert report["thread"] == process_name
    assert report["file"].endswith("accurate_sleep.cpp")
    assert int(report["line"]) > 0
    assert report["message"] == DURATION_FAILURE


@pytest.mark.threaded
def test_report_names_the_failing_thread():
    done = run_python(
        """
        import tempolith
        import threading
        def work():
            try:
                tempolith.sleepers(float("inf"))
            except BaseException as failure:
                print(type(failure).__name__)
        thread = threading.Thread(target=work, name="timing-worker")
        thread.start()
        thread.join()
        tempolith.sleep(0)
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == "InternalFailure\n"
    report = REPORT.fullmatch(done.stderr)
    assert report is not None, done.stderr
    assert report["thread"] == "timing-worker"


@pytest.mark.threaded
def test_reports_from_many_threads_at_once_each_arrive_whole():
    # Without the interpreter lock the threads fail at the same moment; a
    # report written in pieces would have another thread's glued inside it.
    threads, failures = 8, 2000
    done = run_python(
        f"""
        import tempolith
        import threading
        start = threading.Barrier({threads})
        def work():
            start.wait()
            for _ in range({failures}):
                try:
                    tempolith.sleep(float("nan"))
                except BaseException:
                    pass
        workers = [threading.Thread(target=work, name=f"failing-{{n}}") for n in range({threads})]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        """
    )
    assert done.returncode == 0, done.stderr[-2000:]
    reports = list(REPORT.finditer(done.stderr))
    assert "".join(report[0] for report in reports) == done.stderr, "a report arrived in pieces"
    assert len(reports) == threads * failures
    assert {report["message"] for report in reports} == {DURATION_FAILURE}
    assert {report["thread"] for report in reports} == {f"failing-{n}" for n in range(threads)}


# A standard error that nobody reads, as a parent that reads only standard
# output leaves it: the child gets a pipe that is full before it starts. The
# report's write then waits for ever, and only its own thread with it: the
# main thread goes on running, collecting and calling the module.
STALLED_REPORT = """
    import gc, os, threading, time, tempolith
    started = threading.Event()
    def report():
        started.set()
        tempolith.sleep(float("nan"))
    threading.Thread(target=report, daemon=True).start()
    started.wait()
    for round in range(100):
        time.sleep(0.01)
        gc.collect()
        tempolith.Clock().getTime()
    print("the main thread ran on", flush=True)
    os._exit(0)
"""


def fill_pipe(writing):
    """Fills the pipe that `writing` writes to, to its last byte, with "x";
    returns how many it wrote."""
    os.set_blocking(writing, False)
    filled = 0
    for size in (1 << 16, 1):
        try:
            while True:
                filled += os.write(writing, b"x" * size)
        except BlockingIOError:
            pass
    os.set_blocking(writing, True)
    return filled


def test_a_report_to_a_standard_error_that_nobody_reads_stalls_only_its_own_thread():
    reading, writing = os.pipe()
    try:
        fill_pipe(writing)
        child = subprocess.Popen(python_command(STALLED_REPORT), stdout=subprocess.PIPE, stderr=writing, text=True)
        try:
            out, _ = child.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            pytest.fail("the report's wait for standard error stopped the other threads too")
        assert (child.returncode, out) == (0, "the main thread ran on\n")
    finally:
        os.close(reading)
        os.close(writing)


# The main thread's report waits in its write to a full standard error while
# a signal with a Python handler comes, sent by a thread that blocks it
# itself, once /proc shows the write waiting: the write is interrupted (no
# handler of the interpreter's restarts it) and must go on. The parent reads
# standard error only once the signals are out.
SIGNALLED_WHILE_REPORTING = SYSTEM_CALLS + """
import os, signal, sys, threading, time
import tempolith

handled = set()
for number in (signal.SIGALRM, signal.SIGUSR1):
    signal.signal(number, lambda number, frame: handled.add(signal.Signals(number).name))
main_ident, main_task = threading.get_ident(), threading.get_native_id()
SENDS = {
    "interval timer": lambda: signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001),
    "signal at the thread": lambda: signal.pthread_kill(main_ident, signal.SIGUSR1),
    "signal to the process": lambda: os.kill(os.getpid(), signal.SIGUSR1),
}

def signaller():
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM, signal.SIGUSR1})
    deadline = time.monotonic() + 30
    while current_call(main_task) != WRITE_CALL:
        assert time.monotonic() < deadline, "the report never blocked"
        time.sleep(0.001)
    SENDS[sys.argv[1]]()
    time.sleep(0.1)  # a hundred ticks of the timer
    signal.setitimer(signal.ITIMER_REAL, 0)
    print("signalled", flush=True)

threading.Thread(target=signaller).start()
try:
    tempolith.sleep(float("nan"))
except BaseException as failure:
    print(type(failure).__name__, sorted(handled), flush=True)
"""


@pytest.mark.parametrize(
    "source, handled",
    [("interval timer", "SIGALRM"), ("signal at the thread", "SIGUSR1"), ("signal to the process", "SIGUSR1")],
)
def test_a_report_interrupted_by_a_signal_arrives_whole_once_standard_error_drains(source, handled):
    reading, writing = os.pipe()
    with os.fdopen(reading, "rb") as standard_error:
        filled = fill_pipe(writing)
        child = subprocess.Popen(python_command(SIGNALLED_WHILE_REPORTING, source), stdout=subprocess.PIPE,
                                 stderr=writing, text=True)
        os.close(writing)
        # A child that hangs is killed, which ends the reads below.
        watchdog = threading.Timer(120, child.kill)
        watchdog.start()
        try:
            first = child.stdout.readline()
            drained = standard_error.read()  # to the child's end
            rest, _ = child.communicate()
        finally:
            watchdog.cancel()
            child.kill()
    assert (child.returncode, first, rest) == (0, "signalled\n", f"InternalFailure ['{handled}']\n"), drained[-2000:]
    assert drained[:filled] == b"x" * filled
    report = REPORT.fullmatch(drained[filled:].decode())
    assert report is not None, drained[filled:]
    assert report["message"] == DURATION_FAILURE


def test_uncaught_internal_failure_ends_the_interpreter():
    done = run_python(
        """
        import tempolith
        tempolith.sleep(float("inf"))
        """
    )
    assert done.returncode == 1
    report = REPORT.match(done.stderr)
    assert report is not None, done.stderr
    rest = done.stderr[report.end():].splitlines()
    assert rest[0] == "Traceback (most recent call last):"
    assert re.fullmatch(r"(\w+\.)*InternalFailure: " + re.escape(DURATION_FAILURE), rest[-1])


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer runtime owns allocation")
def test_memory_exhaustion_in_native_code_aborts_with_one_line():
    done = run_python(
        """
    import ctypes, tempolith
    """
        + MEMORY_LIMIT
        + """
    malloc = ctypes.CDLL(None).malloc
    malloc.restype = ctypes.c_void_p
    nan = float("nan")
    try:
        tempolith.sleep(nan)
    except BaseException:
        pass
    limit_memory(60_000_000)
    fill_memory()
    # What is left of the C allocator's memory: fragments smaller than the
    # blocks. Its caches are off, so each fragment serves a request that fits.
    taken = True
    while taken:
        try:
            taken = malloc(1) is not None
        except MemoryError:
            pass  # taken, but no room for the int of its address
    # The report and the error value of the native failure need the module's
    # own memory.
    tempolith.sleep(nan)
    """,
        env={"GLIBC_TUNABLES": "glibc.malloc.tcache_count=0:glibc.malloc.mxfast=0"},
    )
    skip_unless_limited(done)
    assert done.returncode == -signal.SIGABRT, done.stderr[-2000:]
    last = done.stderr.splitlines()[-1]
    assert re.fullmatch(r"memory allocation of \d+ bytes failed", last), last


# A message that quotes a 300 MiB text, as the interpreter's own messages
# quote it: in full where the interpreter has room for the message, as a
# MemoryError where it has not; never the end of the process.
QUOTING = MEMORY_LIMIT + """
    text = "q" * (300 << 20)

    class Named:
        pass
    Named.__qualname__ = text

    class Refusing:
        def __float__(self):
            raise TypeError(text)

    calls = {
        "sleep keyword": (lambda: tempolith.sleep(**{text: 1}), "sleep() got an unexpected keyword argument '", "'"),
        "constructor keyword": (
            lambda: tempolith.Clock(**{text: 1}), "Clock.__new__() got an unexpected keyword argument '", "'"
        ),
        "conversion error": (lambda: tempolith.sleep(Refusing()), "argument 't': ", ""),
        "type name": (
            lambda: tempolith.MonotonicClock().getTime(Named()),
            "argument 'applyZero': '",
            "' object is not an instance of 'bool'",
        ),
    }
    call, before, after = calls[sys.argv[1]]
    limit_memory(int(sys.argv[2]))
    if sys.argv[3] == "filled":
        # An allocator may hold address space in reserve beyond what it
        # uses: memory is filled, then a block given back, which leaves room
        # for the call but not for the message.
        fill_memory()
        del blocks[0]
    try:
        call()
    except BaseException as error:
        blocks.clear()
        message = str(error)
        whole = (message.startswith(before) and message.endswith(after)
                 and len(message) == len(before) + len(text) + len(after))
        print(type(error).__name__, whole)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer runtime owns allocation")
@pytest.mark.thread_unsafe(reason="each child maps up to a gigabyte: one at a time on a shared machine")
@pytest.mark.parametrize("call", ["sleep keyword", "constructor keyword", "conversion error", "type name"])
@pytest.mark.parametrize(
    ("room", "filled", "raised"),
    [(900 << 20, "empty", "TypeError True"), (200 << 20, "filled", "MemoryError False")],
    ids=["room for the message", "no room for it"],
)
def test_a_message_that_quotes_a_long_text_is_made_or_raises_memory_error(call, room, filled, raised):
    done = run_python("import sys, tempolith\n" + textwrap.dedent(QUOTING), call, str(room), filled)
    skip_unless_limited(done)
    assert (done.returncode, done.stdout) == (0, raised + "\n"), done.stderr[-2000:]


# Exhausted stack or memory before the module has made InternalFailure: the
# user's exception reaches the caller unchanged, as in a warm process, and
# where the class itself cannot be made the interpreter's error says why.
RECURSING = """
    class Recursing:
        def __float__(self):
            return tempolith.sleep(Recursing()) or 0.0
    def recurse():
        try:
            tempolith.sleep(Recursing())
        except BaseException as failure:
            print("raised", type(failure).__name__)
"""

FILLING_MEMORY = MEMORY_LIMIT + """
    limit_memory(200_000_000)
"""

# name -> (code, what it prints after "raised")
EXHAUSTION_TRIGGERS = {
    "recursion on a thread with a small stack": (
        RECURSING
        + """
    import threading
    threading.stack_size(1 << 20)
    thread = threading.Thread(target=recurse)
    thread.start()
    thread.join()
    """,
        {"RecursionError"},
    ),
    "recursion on the main thread with a raised limit": (
        RECURSING
        + """
    sys.setrecursionlimit(1_000_000)
    recurse()
    """,
        {"RecursionError"},
    ),
    "memory filled by a __float__": (
        FILLING_MEMORY
        + """
    class Filling:
        def __float__(self):
            fill_memory()
            raise MemoryError
    try:
        tempolith.sleep(Filling())
    except BaseException as failure:
        blocks.clear()
        print("raised", type(failure).__name__)
    """,
        {"MemoryError"},
    ),
    # The error is made before memory is filled, and what is left still
    # holds the message that names the argument: the usual error, as in a
    # process with memory to spare.
    "memory filled by a __float__ raising TypeError": (
        FILLING_MEMORY
        + """
    error = TypeError("no float")
    class Filling:
        def __float__(self):
            fill_memory()
            raise error
    try:
        tempolith.sleep(Filling())
    except BaseException as failure:
        blocks.clear()
        print("raised", type(failure).__name__, failure)
    """,
        {"TypeError argument 't': no float"},
    ),
    # A little room for the native failure's report and none, on 3.14 here,
    # for making its class: the call then raises MemoryError. How much the
    # class needs varies with the interpreter's allocator, so InternalFailure
    # is an answer too; ending the process is not.
    "memory filled before the first InternalFailure": (
        FILLING_MEMORY
        + """
    fill_memory()
    blocks.remove(next(block for block in blocks if len(block) <= 1 << 10))
    try:
        tempolith.sleep(float("nan"))
    except BaseException as failure:
        blocks.clear()
        print("raised", type(failure).__name__)
    """,
        {"MemoryError", "InternalFailure"},
    ),
}


@pytest.mark.parametrize("trigger", EXHAUSTION_TRIGGERS, ids=list(EXHAUSTION_TRIGGERS))
def test_exhausted_stack_or_memory_never_ends_the_process(trigger):
    if "memory" in trigger and "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime owns allocation")
    code, expected = EXHAUSTION_TRIGGERS[trigger]
    done = run_python("import sys, tempolith\n" + textwrap.dedent(code) + "print('survived')\n")
    skip_unless_limited(done)
    assert done.returncode == 0, done.stderr[-2000:]
    raised, survived = done.stdout.splitlines()
    assert raised.removeprefix("raised ") in expected
    assert survived == "survived"
    # A failure while its InternalFailure cannot be made is reported once.
    assert len(REPORT.findall(done.stderr)) <= 1, done.stderr[-2000:]


# What each swept call raises when no allocation fails.
USUAL_ERRORS = {
    "sleep()": "TypeError: sleep() missing 1 required positional argument: 't'",
    "sleep(nan)": f"InternalFailure: {DURATION_FAILURE}",
    "sleep(__float__ raises TypeError)": "TypeError: argument 't': no float",
}


# Each allocation of the call failing in turn ("once"), or every allocation
# from it on ("rest": memory full, before InternalFailure has been made).
# Every exception the call raises, and every one in its context, is its
# usual error, a MemoryError, the InternalFailure of an object that the
# module could not make, or the error that __float__ raised (in the context
# of a MemoryError): never a SystemError for an error that was lost, a second
# report for one failure, or an interpreter stopped by an exception left set
# where none may be.
@pytest.mark.skipif(not (DEBUG_PYTHON and DEBUG_BUILD), reason="needs TEMPOLITH_DEBUG_PYTHON and TEMPOLITH_DEBUG_BUILD")
@pytest.mark.parametrize(
    "mode, call",
    [
        ("once", "sleep()"),
        ("once", "sleep(nan)"),
        ("once", "sleep(__float__ raises TypeError)"),
        ("rest", "sleep(nan)"),
        ("rest", "sleep(__float__ raises TypeError)"),
    ],
)
def test_failing_allocations_give_the_usual_error_or_memory_error(mode, call):
    results, written = run_sweep(mode, call)
    usual = USUAL_ERRORS[call]
    allowed = {usual, "MemoryError: ", "InternalFailure: PyObject pointer is null", "TypeError: no float"}
    unexpected = {n: raised for n, (raised, _) in enumerate(results) if not raised or not set(raised) <= allowed}
    assert not unexpected
    reported_twice = {n: text for n, text in enumerate(written) if len(REPORT.findall(text)) > 1}
    assert not reported_twice
    # The sweep went past the call's last allocation.
    assert results[-1][0] == [usual]
