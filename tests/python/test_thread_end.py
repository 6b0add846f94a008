"""A thread cancelled with pthread_cancel anywhere in the module, in Python
code that the module runs among them, leaves the process as one that ends in
time.sleep or float() does: the thread ends, at the module's sleep or at its
first cancellation point after the module has returned, the others go on
sleeping and reading clocks, the collector runs (wherever it reads nothing
of the ended thread: see children.THREAD_ENDS) and the process exits 0 with
nothing on standard error."""

import sys

import pytest

from children import SYSTEM_CALLS, THREAD_ENDS, run_python_or_fail_if_it_hangs
from failure_report import DURATION_FAILURE, REPORT

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs pthread_cancel and /proc")

PRELUDE = THREAD_ENDS + """
import concurrent.futures, ctypes, gc, os, sys, threading, time
import tempolith

libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]

def ended(native_id, what):
    deadline = time.monotonic() + 30
    while os.path.exists(f"/proc/self/task/{native_id}"):
        assert time.monotonic() < deadline, what
        time.sleep(0.01)

def the_others_go_on(collect):
    def worker(_):
        tempolith.sleep(0.002)
        tempolith.sleep(0.0001)
        time.sleep(0.001)
        clock = tempolith.Clock()
        clock.add(1.0)
        return clock.getTime() < 0
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(worker, range(4)))
    collect()
    print("survived", outcomes, flush=True)
"""

# A thread looping on sleeps, cancelled while it loops: with sleeps short
# enough to be all spin, the cancel comes while it spins or between two
# sleeps, never in a blocking wait. Or with a thread collecting all the
# while, which stops every other thread on the free-threaded build.
# (time.sleep is no fair comparison here: with the lock, a cancel that comes
# while it waits to take the lock back ends the thread owning the lock's
# mutex, and the process hangs.) The thread runs C code alone, its steps
# drained by a deque that keeps nothing, started with no Python function: it
# never holds a frame, so that the collections while and after it ends read
# nothing of its dead stack, on either build.
CANCELLED_WHILE_SPINNING = """
import _thread, collections, itertools, operator
collecting = sys.argv[1] == "collecting"
span = 0.001 if collecting else 0.00015
SPANS = 1_000_000
spans = iter([span] * SPANS)
native_ids = []
# What the thread does: note its native id, then sleep over the spans.
steps = itertools.chain(
    map(native_ids.append, itertools.starmap(threading.get_native_id, [()])),
    map(tempolith.sleep, spans),
)
stop_collecting = False

def collector():
    while not stop_collecting:
        gc.collect()

helpers = [threading.Thread(target=collector)] if collecting else []
for each in helpers:
    each.start()
ident = _thread.start_new_thread(collections.deque, (steps, 0))
deadline = time.monotonic() + 10
while SPANS - operator.length_hint(spans) < 50:
    assert time.monotonic() < deadline, "the thread never looped"
    time.sleep(0.001)
assert ident not in sys._current_frames(), "the spinning thread holds a frame"
assert libc.pthread_cancel(ident) == 0
ended(native_ids[0], "the cancelled thread goes on")
stop_collecting = True
for each in helpers:
    each.join()
the_others_go_on(gc.collect)
"""


# Between two sleeps the thread runs no Python code, and so never waits for
# the lock outside the module: a cancel acts in the sleep's wait, with the
# collecting thread on either build.
@pytest.mark.parametrize("collecting", ["alone", "collecting"])
def test_a_thread_cancelled_while_it_spins_ends_and_the_process_goes_on(collecting):
    done = run_python_or_fail_if_it_hangs(PRELUDE + CANCELLED_WHILE_SPINNING, collecting)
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
# The collector runs while the thread is inside the call, on either build;
# once it has ended, only where that reads none of its frames.
gc.collect()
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
the_others_go_on(collect_after_a_thread_end)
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
    done = run_python_or_fail_if_it_hangs(PRELUDE + ENDED_IN_PYTHON_CODE, call)
    # The failing sleeps report their failure, the first while the class is
    # found, the second as the thread is cancelled.
    reports = 2 if call == "sleep(InternalFailure)" else 0
    assert (done.returncode, done.stdout) == (
        0,
        f"returned {RETURNED_BEFORE_THE_CANCEL[call]}\nsurvived [True, True, True, True]\n",
    ), done.stderr
    assert [report["message"] for report in REPORT.finditer(done.stderr)] == [DURATION_FAILURE] * reports
    assert REPORT.sub("", done.stderr) == ""
