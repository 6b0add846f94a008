"""A thread cancelled with pthread_cancel anywhere in the module, in Python
code that the module runs among them, leaves the process as one that ends in
time.sleep or float() does: the thread ends, at the module's sleep or at its
first cancellation point after the module has returned, the others go on
sleeping and reading clocks, the collector runs and the process exits 0
with nothing on standard error."""

import functools
import sys
import sysconfig

import pytest

from children import SYSTEM_CALLS, run_python, run_python_or_fail_if_it_hangs
from failure_report import DURATION_FAILURE, REPORT

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs pthread_cancel and /proc")

PRELUDE = """
import concurrent.futures, ctypes, gc, os, sys, threading, time
import tempolith

libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]

def ended(native_id, what):
    deadline = time.monotonic() + 30
    while os.path.exists(f"/proc/self/task/{native_id}"):
        assert time.monotonic() < deadline, what
        time.sleep(0.01)

def the_others_go_on(ended_ident):
    def worker(_):
        tempolith.sleep(0.002)
        tempolith.sleep(0.0001)
        time.sleep(0.001)
        clock = tempolith.Clock()
        clock.add(1.0)
        return clock.getTime() < 0
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(worker, range(4)))
    gc.collect()
    # Every thread's frames, the ended one's among them where the
    # interpreter keeps them readable, can be walked.
    walk_ended = os.environ["WALK_ENDED_FRAMES"] == "yes"
    for ident, frame in sys._current_frames().items():
        if ident == ended_ident and not walk_ended:
            continue
        while frame is not None:
            frame.f_code.co_name
            frame = frame.f_back
    print("survived", outcomes, flush=True)
"""

# A thread looping on sleeps, cancelled while it loops: with sleeps short
# enough to be all spin, the cancel comes while it spins or between two
# sleeps, never in a blocking wait. Or with a thread collecting all the
# while, which stops every other thread on the free-threaded build.
# (time.sleep is no fair comparison here: with the lock, a cancel that comes
# while it waits to take the lock back ends the thread owning the lock's
# mutex, and the process hangs.)
CANCELLED_WHILE_SPINNING = """
sleep = tempolith.sleep
collecting = sys.argv[1] == "collecting"
span = 0.001 if collecting else 0.00015
native_id = None
slept = 0
stop_collecting = False

def spinner():
    global native_id, slept
    native_id = threading.get_native_id()
    while True:
        sleep(span)
        slept += 1

def collector():
    while not stop_collecting:
        gc.collect()

helpers = [threading.Thread(target=collector)] if collecting else []
for each in helpers:
    each.start()
thread = threading.Thread(target=spinner, daemon=True)
thread.start()
deadline = time.monotonic() + 10
while slept < 50:
    assert time.monotonic() < deadline, "the thread never looped"
    time.sleep(0.001)
assert libc.pthread_cancel(thread.ident) == 0
ended(native_id, "the cancelled thread goes on")
stop_collecting = True
for each in helpers:
    each.join()
the_others_go_on(thread.ident)
"""


# With the lock, a thread cancelled while it waits for the lock that the
# collecting thread holds ends owning the lock's mutex: the interpreter's own
# hazard, which the module's sleep cannot take away where Python code between
# two sleeps waits for the lock.
@pytest.mark.parametrize(
    "collecting",
    [
        "alone",
        pytest.param(
            "collecting",
            marks=pytest.mark.skipif(
                not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="the lock's own hazard (see above)"
            ),
        ),
    ],
)
def test_a_thread_cancelled_while_it_spins_ends_and_the_process_goes_on(collecting):
    done = run_child(CANCELLED_WHILE_SPINNING, collecting)
    assert (done.returncode, done.stdout, done.stderr) == (0, "survived [True, True, True, True]\n", "")


# A call that runs Python code (an argument's __float__ or __index__, the
# __str__ of a keyword that the module names in its error, a finalizer that
# runs when the module drops an exception or a type's name, the comparison of
# a key in a type's dictionary, of an abstract method's name, or the
# __init__ of InternalFailure), where the thread is cancelled. The cancel
# waits until the module has returned, or acts in the sleep's own wait.
ENDED_IN_PYTHON_CODE = SYSTEM_CALLS + """
call_name = sys.argv[1]
native_id = None
armed = False
entered = threading.Event()
returned = False
# Without the lock's own hazard: with the lock, a thread cancelled while it
# waits to take the lock back ends owning the lock's mutex. The cancel comes
# while the thread waits in a read, without the lock; and the caller, once
# the module has returned, gives the lock up only in time.sleep, where the
# cancel acts, since no switch interval asks it to earlier.
sys.setswitchinterval(1000)
reading, writing = os.pipe()
read_once = False

def python_code():
    global read_once
    if not armed or read_once:
        return
    entered.set()
    # The main thread writes the byte after its cancel: a cancel that is
    # not held off acts in this read.
    os.read(reading, 1)
    read_once = True

class Float:
    def __float__(self):
        python_code()
        return 0.01

class Index:
    def __index__(self):
        python_code()
        return 0

class Finalized:
    def __del__(self):
        python_code()

class RaisingFloat:
    def __float__(self):
        # The frame, and so this, go when the module drops the error.
        witness = Finalized()
        raise TypeError("no float")

class Keyword(str):
    def __str__(self):
        python_code()
        return "unknown"

class Named:
    pass

class QualifiedName(str):
    def __str__(self):
        # The class lets go of this name, which the module then holds alone
        # and releases once it has the text.
        Named.__qualname__ = "Named"
        return "Named"

    def __del__(self):
        python_code()

def named():
    # Made on the calling thread, which so owns it and finalizes it at once
    # on the free-threaded build.
    Named.__qualname__ = QualifiedName("Named")
    return Named()

class ModuleKey(str):
    # Hashes as "__module__" does, so that looking that name up in the
    # dictionary of a class that holds it compares through Python code.
    def __hash__(self):
        return hash("__module__")

    def __eq__(self, other):
        python_code()
        return False

WithModuleKey = type("WithModuleKey", (), {ModuleKey("key"): 1})

class Abstract(tempolith.Clock):
    pass

class MethodName(str):
    def __lt__(self, other):
        python_code()
        return str(self) < str(other)

Abstract.__abstractmethods__ = frozenset({MethodName("first"), MethodName("second")})

def failing_sleep():
    # InternalFailure, reachable from any failure, made to run Python code
    # when the module raises it next.
    try:
        tempolith.sleep(float("nan"))
    except BaseException as failure:
        internal_failure = type(failure)
    def init(self, *args):
        python_code()
        BaseException.__init__(self, *args)
    internal_failure.__init__ = init
    return lambda: tempolith.sleep(float("nan"))

clock = tempolith.Clock()
CALLS = {
    "float": lambda: float(Float()),
    "math.sqrt": lambda: __import__("math").sqrt(Float()),
    "add": lambda: clock.add(Float()),
    "addTime": lambda: clock.addTime(Float()),
    "reset": lambda: clock.reset(Float()),
    "sleep": lambda: tempolith.sleep(Float()),
    "sleep(__index__)": lambda: tempolith.sleep(Index()),
    "add(keyword=)": lambda: clock.add(**{Keyword("unknown"): 1.0}),
    "add(raising)": lambda: clock.add(RaisingFloat()),
    "Clock(keyword=)": lambda: tempolith.Clock(**{Keyword("unknown"): 1.0}),
    "getTime(type name)": lambda: clock.getTime(applyZero=named()),
    "getTime(type dictionary)": lambda: clock.getTime(applyZero=WithModuleKey()),
    "Clock(abstract)": lambda: Abstract(),
    "sleep(InternalFailure)": lambda: failing_sleep()(),
}

def caller():
    global native_id, returned, armed
    native_id = threading.get_native_id()
    armed = True
    try:
        CALLS[call_name]()
    except TypeError:
        pass  # the unknown keyword's, or the one raised
    except BaseException as failure:
        if type(failure).__name__ != "InternalFailure":
            raise
    returned = True
    time.sleep(60)

thread = threading.Thread(target=caller, daemon=True)
thread.start()
assert entered.wait(30), "the Python code never ran"

deadline = time.monotonic() + 30
while current_call(native_id) != READ_CALL:
    assert time.monotonic() < deadline, "the Python code never read"
    time.sleep(0.001)
assert libc.pthread_cancel(thread.ident) == 0

def signal_pending(task):
    try:
        with open(f"/proc/self/task/{task}/status") as status:
            return any(line.split() != ["SigPnd:", "0" * 16] for line in status if line.startswith("SigPnd:"))
    except OSError:  # the thread has ended, before or while it was read
        return False

# The byte only once the cancel's signal is handled: data that came first
# would end the read before the signal could act in it.
while signal_pending(native_id):
    assert time.monotonic() < deadline, "the cancel's signal is never handled"
    time.sleep(0.001)
os.write(writing, b"x")
ended(native_id, "the thread goes on")
print("returned", returned, flush=True)
the_others_go_on(thread.ident)
"""

# Whether the call returned before the cancel took effect: float() and
# math.sqrt() end in the sleep of __float__; the module's calls return
# first, but for its sleep, which ends in its own wait.
RETURNED_BEFORE_THE_CANCEL = {
    "float": False,
    "math.sqrt": False,
    "add": True,
    "addTime": True,
    "reset": True,
    "sleep": False,
    "sleep(__index__)": False,
    "add(keyword=)": True,
    "add(raising)": True,
    "Clock(keyword=)": True,
    "getTime(type name)": True,
    "getTime(type dictionary)": True,
    "Clock(abstract)": True,
    "sleep(InternalFailure)": True,
}


@pytest.mark.parametrize("call", RETURNED_BEFORE_THE_CANCEL)
def test_a_thread_cancelled_in_python_code_the_module_runs_leaves_the_process_healthy(call):
    done = run_child(ENDED_IN_PYTHON_CODE, call)
    # The failing sleeps report their failure, the first while the class is
    # found, the second as the thread is cancelled.
    reports = 2 if call == "sleep(InternalFailure)" else 0
    assert (done.returncode, done.stdout) == (
        0,
        f"returned {RETURNED_BEFORE_THE_CANCEL[call]}\nsurvived [True, True, True, True]\n",
    ), done.stderr
    assert [report["message"] for report in REPORT.finditer(done.stderr)] == [DURATION_FAILURE] * reports
    assert REPORT.sub("", done.stderr) == ""


# A thread that ends in C code calling Python code leaves its thread state,
# whose chain of frames runs through entry frames on that thread's dead C
# stack. Whether that memory still holds them is the C library's affair:
# glibc 2.31's own code writes over it as the thread ends, and then walking
# the ended thread's frames crashes the interpreter, as does every collection
# on the free-threaded build, whose collector walks every thread's frames;
# with or without this module. So the tests run only where the interpreter's
# own case survives the collection, and walk the ended thread's frames only
# where it survives that too.
ENDED_IN_A_C_FUNCTION = """
import ctypes, gc, math, os, sys, threading, time

libc = ctypes.CDLL(None)
libc.pthread_exit.argtypes = [ctypes.c_void_p]
native_id = None

class Float:
    # The interpreter's own case, without the module: the quickest end of a
    # thread in Python code that C code calls.
    def __float__(self):
        libc.pthread_exit(None)

def caller():
    global native_id
    native_id = threading.get_native_id()
    math.sqrt(Float())

thread = threading.Thread(target=caller, daemon=True)
thread.start()
deadline = time.monotonic() + 30
while native_id is None or os.path.exists(f"/proc/self/task/{native_id}"):
    assert time.monotonic() < deadline, "the thread goes on"
    time.sleep(0.01)
gc.collect()
print("collected", flush=True)
frame = sys._current_frames()[thread.ident]
while frame is not None:
    frame.f_code.co_name
    frame = frame.f_back
print("walked", flush=True)
"""


@functools.cache
def how_far_the_interpreter_survives_an_ended_thread():
    """The stages of ENDED_IN_A_C_FUNCTION that the interpreter came through."""
    return run_python(ENDED_IN_A_C_FUNCTION, timeout=60).stdout.split()


def run_child(code, *arguments):
    survived = how_far_the_interpreter_survives_an_ended_thread()
    if "collected" not in survived:
        pytest.skip("the interpreter crashes collecting after a thread ended in C code calling Python code")
    walk = "yes" if "walked" in survived else "no"
    return run_python_or_fail_if_it_hangs(PRELUDE + code, *arguments, env={"WALK_ENDED_FRAMES": walk})
