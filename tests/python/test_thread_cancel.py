"""A thread cancelled with pthread_cancel while it sleeps in the module ends
as it does in time.sleep: the process and its other threads go on."""

import sys
import sysconfig

import pytest

from children import FILL_STANDARD_ERROR, SYSTEM_CALLS, THREAD_ENDS, run_python, run_python_or_fail_if_it_hangs, start_python
from failure_report import DURATION_FAILURE, REPORT

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs pthread_cancel and /proc")

# What a child checks after a thread's end: the interpreter is free for the
# other threads, which sleep for `pause` and read a clock, and the collector
# still runs, where it reads nothing of the ended thread (children.THREAD_ENDS).
THE_OTHERS_GO_ON = """
def the_others_go_on(pause):
    outcomes = []
    def worker():
        tempolith.sleep(pause)
        outcomes.append(tempolith.Clock().getTime() >= 0)
    workers = [threading.Thread(target=worker) for _ in range(4)]
    for each in workers:
        each.start()
    for each in workers:
        each.join()
    collect_after_a_thread_end()
    return outcomes
"""

CANCELLED_WHILE_SLEEPING = THREAD_ENDS + SYSTEM_CALLS + THE_OTHERS_GO_ON + """
import ctypes, gc, threading, time
import tempolith

SLEEPS = {"time.sleep": time.sleep, "sleep": tempolith.sleep, "sleepers": tempolith.sleepers}
sleep = SLEEPS[sys.argv[1]]
libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]

native_id = None

def sleeper():
    global native_id
    native_id = threading.get_native_id()
    sleep(5.0)
    print("the sleep returned", flush=True)

def in_nanosleep(task):
    try:
        return current_call(task) in NANOSLEEP_CALLS
    except FileNotFoundError:
        return False

thread = threading.Thread(target=sleeper, daemon=True)
thread.start()
# Cancelled only once it blocks in the wait, so that nothing else in the
# thread is the cancellation point.
deadline = time.monotonic() + 10
while native_id is None or not in_nanosleep(native_id):
    assert time.monotonic() < deadline, "the thread never blocked"
    time.sleep(0.001)
assert libc.pthread_cancel(thread.ident) == 0
while True:
    try:
        open(f"/proc/self/task/{native_id}/stat").close()
    except FileNotFoundError:
        break  # the thread has ended
    assert time.monotonic() < deadline, "the cancelled thread goes on"
    time.sleep(0.001)

print("survived", the_others_go_on(0.01), flush=True)
"""


@pytest.mark.parametrize("sleep", ["time.sleep", "sleep", "sleepers"])
def test_a_thread_cancelled_in_a_sleep_ends_and_the_process_goes_on(sleep):
    done = run_python("import sys\n" + CANCELLED_WHILE_SLEEPING, sleep, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "survived [True, True, True, True]\n", "")


CANCELLED_WHILE_REPORTING = THREAD_ENDS + SYSTEM_CALLS + FILL_STANDARD_ERROR + """
import ctypes, os, sys, threading, time
import tempolith

libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]

# The thread's report blocks in its write.
fill_standard_error()

native_id = None
raised = None
# With the lock, a thread cancelled while it takes the lock back ends owning
# the lock's mutex: the interpreter's own hazard. No switch interval asks the
# reporter to let the lock go between its two calls, so the cancel acts in
# the second one's wait.
sys.setswitchinterval(1000)

def reporter():
    global native_id, raised
    native_id = threading.get_native_id()
    try:
        tempolith.sleep(float("nan"))
    except BaseException as error:
        raised = type(error).__name__
    # The cancellation takes effect at the next cancellation point, which is
    # here once the report is out (a print before it would be one as well).
    tempolith.sleep(5.0)
    print("the sleep returned", flush=True)

thread = threading.Thread(target=reporter, daemon=True)
thread.start()
deadline = time.monotonic() + 10
while native_id is None or current_call(native_id) != WRITE_CALL:
    assert time.monotonic() < deadline, "the report never blocked"
    time.sleep(0.001)
assert libc.pthread_cancel(thread.ident) == 0
print("cancelled", flush=True)
while os.path.exists(f"/proc/self/task/{native_id}"):
    assert time.monotonic() < deadline, "the cancelled thread goes on"
    time.sleep(0.001)
print("raised", raised, flush=True)
"""


# The report is written with the interpreter released, so another Python
# thread can cancel the writer there on either build.
def test_a_thread_cancelled_while_it_writes_a_report_writes_it_whole_and_ends():
    child = start_python(CANCELLED_WHILE_REPORTING)
    try:
        # Standard error is read only once the thread is cancelled in its write.
        assert child.stdout.readline() == "cancelled\n"
        stdout, stderr = child.communicate(timeout=60)
    finally:
        child.kill()
    assert (child.returncode, stdout) == (0, "raised InternalFailure\n")
    report = stderr.lstrip(".")
    assert report.startswith("thread '") and report.endswith(f":\n{DURATION_FAILURE}\n"), report


CANCELLED_WHILE_TAKING_THE_LOCK_BACK = THREAD_ENDS + SYSTEM_CALLS + THE_OTHERS_GO_ON + """
import ctypes, gc, os, threading, time
import tempolith

# Calls through PyDLL keep the interpreter lock; with this switch interval
# the main thread keeps it too until it lets it go itself.
held = ctypes.PyDLL(None)
held.pthread_cancel.argtypes = [ctypes.c_ulong]
held.open.argtypes = [ctypes.c_char_p, ctypes.c_int]
held.read.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
held.read.restype = ctypes.c_ssize_t
sys.setswitchinterval(1000)

native_id = None
returned = False

def sleeper():
    global native_id, returned
    native_id = threading.get_native_id()
    tempolith.sleep(0.05)
    returned = True
    time.sleep(60)  # where the cancel acts

def current_call_holding_the_lock(task):
    # The call and its first two arguments, read without letting the lock go.
    descriptor = held.open(f"/proc/self/task/{task}/syscall".encode(), os.O_RDONLY)
    text = ctypes.create_string_buffer(256)
    size = held.read(descriptor, text, 255)
    held.close(descriptor)
    return tuple(text.raw[:max(size, 0)].decode().split()[:3])

def waits_on_a_condition(task):
    # FUTEX_WAIT_BITSET, as a condition's wait calls it, rather than a
    # mutex's FUTEX_WAIT.
    call = current_call_holding_the_lock(task)
    return len(call) == 3 and call[0] == FUTEX_CALL and int(call[2], 16) & 0x7F == 9

thread = threading.Thread(target=sleeper, daemon=True)
thread.start()
deadline = time.monotonic() + 30
while native_id is None or current_call_holding_the_lock(native_id)[:1] not in [(call,) for call in NANOSLEEP_CALLS]:
    assert time.monotonic() < deadline, "the thread never slept"
    time.sleep(0.001)
# From here on the main thread holds the lock: once the sleep's wait is over
# the thread waits for it on the lock's condition, and is cancelled there,
# once it has waited a while.
waiting_since = None
while waiting_since is None or time.monotonic() < waiting_since + 0.1:
    assert time.monotonic() < deadline, "the thread never waited for the lock"
    if not waits_on_a_condition(native_id):
        waiting_since = None
    elif waiting_since is None:
        waiting_since = time.monotonic()
assert held.pthread_cancel(thread.ident) == 0
# The cancel's signal, which glibc's condition wait was seen to let pass at
# times, sent again a few times: it acts only where cancellation is enabled.
SIGCANCEL = 32
for _ in range(10):
    pause_until = time.monotonic() + 0.005
    while time.monotonic() < pause_until:
        pass
    held.syscall(TGKILL_CALL, os.getpid(), native_id, SIGCANCEL)
time.sleep(0.01)  # lets the lock go
while os.path.exists(f"/proc/self/task/{native_id}"):
    assert time.monotonic() < deadline, "the cancelled thread goes on"
    time.sleep(0.001)
sys.setswitchinterval(0.005)
print("returned", returned, "survived", the_others_go_on(0.001), flush=True)
"""


# A cancel that comes while the thread waits to take the interpreter lock
# back after the sleep's wait waits until the call has returned: a thread
# ended there would own the lock's mutex, and the process would hang. Only
# the build with the lock has a wait to take it back that the main thread
# can hold on to.
@pytest.mark.skipif(sysconfig.get_config_var("Py_GIL_DISABLED"), reason="needs the interpreter lock")
def test_a_thread_cancelled_while_it_takes_the_lock_back_returns_first():
    done = run_python_or_fail_if_it_hangs("import sys\n" + CANCELLED_WHILE_TAKING_THE_LOCK_BACK)
    assert (done.returncode, done.stdout, done.stderr) == (0, "returned True survived [True, True, True, True]\n", "")


CANCELLED_BEFORE_LETTING_THE_LOCK_GO = THREAD_ENDS + """
import ctypes, os, threading, time, warnings
import tempolith

libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]
native_id = None
returned = False
stop = False

def contender():
    # Always asking for the lock, so that a thread that holds it longer
    # than the switch interval is asked to let it go, and letting it go
    # then waits until the asker has it.
    while not stop:
        pass

class Zero(float):
    pass

class CancellingZero:
    def __float__(self):
        libc.pthread_cancel(threading.get_ident())
        zero = Zero(0.0)
        # Released by the conversion once it has the value: freeing it takes
        # longer than the switch interval, in C code that never lets the lock
        # go, so that the sleep lets it go while asked to.
        zero.payload = list(range(3_000_000))
        return zero

# A float subclass from __float__ is deprecated.
warnings.simplefilter("ignore", DeprecationWarning)

def sleeper():
    global native_id, returned
    native_id = threading.get_native_id()
    tempolith.sleep(CancellingZero())
    returned = True

helper = threading.Thread(target=contender)
helper.start()
# A few times, for a busy machine where the contender may not ask in time.
deadline = time.monotonic() + 30
for _ in range(3):
    native_id = None
    threading.Thread(target=sleeper, daemon=True).start()
    while native_id is None or os.path.exists(f"/proc/self/task/{native_id}"):
        assert time.monotonic() < deadline, "the cancelled thread goes on"
        time.sleep(0.001)
# Every switch from here on lets the lock go as the cancelled threads did.
time.sleep(0.2)
stop = True
helper.join()
print("returned", returned, flush=True)
"""


# A cancel that is pending as the sleep lets the interpreter lock go (here
# from the argument's own __float__) acts in the sleep's wait, never while
# the lock is let go: with another thread asking for it, letting it go waits
# on a condition until that thread has it, and a thread ended there would
# own the mutex of that wait, so that the next switch hangs.
@pytest.mark.skipif(sysconfig.get_config_var("Py_GIL_DISABLED"), reason="needs the interpreter lock")
def test_a_cancel_pending_as_the_sleep_lets_the_lock_go_acts_in_the_wait():
    done = run_python_or_fail_if_it_hangs(CANCELLED_BEFORE_LETTING_THE_LOCK_GO)
    assert (done.returncode, done.stdout, done.stderr) == (0, "returned False\n", "")


# The start of a child whose thread cancels itself inside a call and then
# sleeps, where the cancel acts. The call lets the lock go (a report, or
# the time.sleep of an argument's conversion), and the main thread takes it
# meanwhile; no switch interval then asks the thread to let it go again
# before that sleep (a thread cancelled while it takes the lock back would
# end owning the lock's mutex: the interpreter's own hazard).
CANCELS_ITSELF = THREAD_ENDS + """
import ctypes, os, sys, threading, time
import tempolith

libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]
sys.setswitchinterval(1000)

def cancel_this_thread():
    libc.pthread_cancel(threading.get_ident())

def run_until_it_ends(body):
    native_id = None
    def run():
        nonlocal native_id
        native_id = threading.get_native_id()
        body()
        time.sleep(60)  # where the cancel acts
    threading.Thread(target=run, daemon=True).start()
    # A cancelled thread ends without telling the threading module.
    deadline = time.monotonic() + 30
    while native_id is None or os.path.exists(f"/proc/self/task/{native_id}"):
        assert time.monotonic() < deadline, "the cancelled thread goes on"
        time.sleep(0.001)
"""

CANCELLED_BEFORE_REPORTING = CANCELS_ITSELF + """
raised = None

class CancellingNaN:
    def __float__(self):
        cancel_this_thread()
        return float("nan")

def report():
    global raised
    try:
        tempolith.sleep(CancellingNaN())
    except BaseException as error:
        raised = type(error).__name__

run_until_it_ends(report)
print("raised", raised, "then", tempolith.Clock().getTime() >= 0, flush=True)
"""


# A cancel that is pending while the module writes a failure report (here
# from the argument's own __float__) waits until the report is out and the
# call has raised: the write is a cancellation point of its own.
def test_a_cancel_pending_during_a_report_acts_after_the_call():
    done = run_python(CANCELLED_BEFORE_REPORTING, timeout=60)
    assert (done.returncode, done.stdout) == (0, "raised InternalFailure then True\n"), done.stderr
    assert [report["message"] for report in REPORT.finditer(done.stderr)] == [DURATION_FAILURE]
    assert REPORT.sub("", done.stderr) == ""


CANCELLED_WHILE_CONVERTING_APPLY_ZERO = CANCELS_ITSELF + """
returned = None

class CancellingBool:
    # Passes for numpy's boolean scalar, whose truth the module asks for.
    def __bool__(self):
        cancel_this_thread()
        time.sleep(0.001)  # a cancellation point, while getTime runs
        return True

CancellingBool.__name__ = "bool_"
CancellingBool.__module__ = "numpy"

def read():
    global returned
    returned = tempolith.Clock().getTime(CancellingBool()) >= 0

run_until_it_ends(read)
print("returned", returned, "then ended", flush=True)
"""


# getTime runs Python code only where it converts applyZero, and holds
# cancellation off there: a cancel that comes meanwhile acts after the call.
def test_a_cancel_during_the_conversion_of_apply_zero_acts_after_the_call():
    done = run_python_or_fail_if_it_hangs(CANCELLED_WHILE_CONVERTING_APPLY_ZERO)
    assert (done.returncode, done.stdout, done.stderr) == (0, "returned True then ended\n", "")
