"""A thread cancelled with pthread_cancel while it sleeps in the module ends
as it does in time.sleep: the process and its other threads go on."""

import sys
import sysconfig

import pytest

from children import run_python, start_python
from failure_report import DURATION_FAILURE, REPORT

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs pthread_cancel and /proc")

# Defined in the children: the numbers under which /proc/self/task/N/syscall
# shows the calls waited for, by the system call table of the kernel, which
# the number of the read of that file itself tells (x86-64 0, arm64 63). It
# is the kernel's table, not the interpreter's: under qemu-user the kernel
# shows the host's numbers.
SYSTEM_CALLS = """
with open("/proc/thread-self/syscall") as call:
    TABLE = call.read().split()[0]
NANOSLEEP_CALLS, WRITE_CALL = {
    "0": ({"35", "230"}, "1"),  # x86-64: nanosleep, clock_nanosleep; write
    "63": ({"101", "115"}, "64"),  # arm64: the same
}[TABLE]
"""

CANCELLED_WHILE_SLEEPING = SYSTEM_CALLS + """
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
        with open(f"/proc/self/task/{task}/syscall") as call:
            return call.read().split()[0] in NANOSLEEP_CALLS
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

# The interpreter is free for the other threads, and the collector, which
# stops every thread on the free-threaded build, still runs.
outcomes = []
def worker():
    tempolith.sleep(0.01)
    outcomes.append(tempolith.Clock().getTime() >= 0)
workers = [threading.Thread(target=worker) for _ in range(4)]
for each in workers:
    each.start()
for each in workers:
    each.join()
gc.collect()
print("survived", outcomes, flush=True)
"""


@pytest.mark.parametrize("sleep", ["time.sleep", "sleep", "sleepers"])
def test_a_thread_cancelled_in_a_sleep_ends_and_the_process_goes_on(sleep):
    done = run_python("import sys\n" + CANCELLED_WHILE_SLEEPING, sleep, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "survived [True, True, True, True]\n", "")


CANCELLED_WHILE_REPORTING = SYSTEM_CALLS + """
import ctypes, fcntl, os, threading, time
import tempolith

libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]

# Standard error is a pipe that the parent leaves unread for now: fill it, so
# that the thread's report blocks in its write.
flags = fcntl.fcntl(2, fcntl.F_GETFL)
fcntl.fcntl(2, fcntl.F_SETFL, flags | os.O_NONBLOCK)
for chunk in (4096, 1):  # a pipe takes a whole chunk up to 4096 bytes or none
    try:
        while True:
            os.write(2, b"." * chunk)
    except BlockingIOError:
        pass
fcntl.fcntl(2, fcntl.F_SETFL, flags)

native_id = None
raised = None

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

def current_call(task):
    with open(f"/proc/self/task/{task}/syscall") as call:
        return call.read().split()[0]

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


# With the lock, the reporting thread holds the interpreter while it writes,
# so no other Python thread can cancel it there.
@pytest.mark.skipif(
    not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="needs the free-threaded build to cancel from Python"
)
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


CANCELLED_BEFORE_REPORTING = """
import ctypes, os, threading, time
import tempolith

libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]
native_id = None
raised = None

class CancellingNaN:
    def __float__(self):
        libc.pthread_cancel(threading.get_ident())
        return float("nan")

def reporter():
    global native_id, raised
    native_id = threading.get_native_id()
    try:
        tempolith.sleep(CancellingNaN())
    except BaseException as error:
        raised = type(error).__name__
    time.sleep(60)  # where the cancel acts

thread = threading.Thread(target=reporter, daemon=True)
thread.start()
# A cancelled thread ends without telling the threading module.
deadline = time.monotonic() + 30
while native_id is None or os.path.exists(f"/proc/self/task/{native_id}"):
    assert time.monotonic() < deadline, "the cancelled thread goes on"
    time.sleep(0.001)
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
