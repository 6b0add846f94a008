"""A thread cancelled with pthread_cancel while it waits in the module for
another thread's first use to finish: the wait lets the interpreter go and
takes it back under the call's cancellation hold, so the cancel acts only
after the call has returned, and both threads get the same objects.

The first use here is a module's first execution, which arranges the
forgetting of the process objects at finalization once (Py_AtExit) before
it makes the class objects; a second execution meanwhile waits for that
arrangement. Nothing in the first execution lets the interpreter go on its
own, so the child holds the runtime's lock of Py_AtExit (a PyMutex) until
the waiter waits: the first execution then parks on that lock, which lets
the interpreter go, until the child lets the lock go."""

import json
import sys

import pytest

from children import SYSTEM_CALLS, run_python_or_fail_if_it_hangs

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs pthread_cancel and /proc")

CANCELLED_WHILE_WAITING_FOR_THE_FIRST_EXECUTION = SYSTEM_CALLS + """
import ctypes, gc, importlib.util, json, os, sys, sysconfig, threading, time

# On the free-threaded build the collector walks the frames of every thread
# state, a cancelled thread's too, whose frames were on its ended stack.
gc.disable()
# With the lock, threads keep it until they let it go themselves.
sys.setswitchinterval(1000)
WITH_THE_LOCK = not sysconfig.get_config_var("Py_GIL_DISABLED")
POINTER = ctypes.sizeof(ctypes.c_void_p)

# Calls through PyDLL keep the interpreter, calls through CDLL let it go.
held = ctypes.PyDLL(None)
held.pthread_cancel.argtypes = [ctypes.c_ulong]
held.open.argtypes = [ctypes.c_char_p, ctypes.c_int]
held.read.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
held.read.restype = ctypes.c_ssize_t
held.access.argtypes = [ctypes.c_char_p, ctypes.c_int]
held.Py_AtExit.argtypes = [ctypes.c_void_p]
held.PyMutex_Lock.argtypes = [ctypes.c_void_p]
held.PyMutex_Unlock.argtypes = [ctypes.c_void_p]
deadline = time.monotonic() + 30

def check(holds, failure):
    # An exit that runs the finalization would wait for the lock of
    # Py_AtExit, which this child may hold.
    if not holds:
        print(failure, file=sys.stderr, flush=True)
        os._exit(1)

def at_exit_lock():
    # The address of the runtime's lock of Py_AtExit, or None where it is not
    # found: it comes right before the callbacks' table (32 pointers) and
    # their count (an int) in the runtime's state, whose size the debugger
    # offsets at its start give. A callback registered here is found as the
    # table's last; it is never called, since the child ends with os._exit
    # (and harmless if it were).
    runtime = ctypes.addressof(ctypes.c_char.in_dll(held, "_PyRuntime"))
    if ctypes.string_at(runtime, 8) != b"xdebugpy":
        return None
    size = int.from_bytes(ctypes.string_at(runtime + 24, 8), sys.byteorder)
    callback = ctypes.cast(ctypes.CDLL(None).getpid, ctypes.c_void_p).value
    check(held.Py_AtExit(callback) == 0, "Py_AtExit refused a callback")
    marker = callback.to_bytes(POINTER, sys.byteorder)
    state = ctypes.string_at(runtime, size)
    found = set()
    at = state.find(marker)
    while at >= 0:
        for index in range(32 if at % POINTER == 0 else 0):
            table = at - index * POINTER
            count = int.from_bytes(state[table + 32 * POINTER:table + 32 * POINTER + 4], sys.byteorder)
            if count == index + 1 and state[table - POINTER] == 0:
                found.add(runtime + table - POINTER)
        at = state.find(marker, at + 1)
    return found.pop() if len(found) == 1 else None

def current_call_holding_the_interpreter(task):
    # The call and its first three arguments, read without letting the
    # interpreter go.
    descriptor = held.open(f"/proc/self/task/{task}/syscall".encode(), os.O_RDONLY)
    text = ctypes.create_string_buffer(256)
    size = held.read(descriptor, text, 255)
    held.close(descriptor)
    return text.raw[:max(size, 0)].decode().split()[:4]

def alive(task):
    return held.access(f"/proc/self/task/{task}".encode(), os.F_OK) == 0

found = importlib.util.find_spec("tempolith")
first, second = importlib.util.module_from_spec(found), importlib.util.module_from_spec(found)
module_file = os.path.realpath(found.origin)
module_memory = []
for line in open("/proc/self/maps"):
    fields = line.split()
    if len(fields) == 6 and os.path.realpath(fields[5]) == module_file:
        module_memory.append([int(bound, 16) for bound in fields[0].split("-")])

def waits_in_the_module(task):
    # A futex wait on a word of the module's own memory: the cell's.
    call = current_call_holding_the_interpreter(task)
    return len(call) >= 2 and call[0] == FUTEX_CALL and any(
        start <= int(call[1], 16) < end for start, end in module_memory)

def waits_for_the_interpreter_lock(task):
    # FUTEX_WAIT_BITSET, as the wait on the lock's condition calls it.
    call = current_call_holding_the_interpreter(task)
    return len(call) >= 3 and call[0] == FUTEX_CALL and int(call[2], 16) & 0x7F == 9

lock = at_exit_lock()
if lock is None:
    print(json.dumps({"skip": "the lock of Py_AtExit is not where this interpreter had it"}), flush=True)
    os._exit(0)
tasks = {}
classes = {}

def first_execution():
    tasks["first"] = threading.get_native_id()
    found.loader.exec_module(first)
    classes["first"] = [id(first.MonotonicClock), id(first.Clock)]
    # With the lock, keep it until the waiter, woken, waits to take it
    # back: there a cancel that acted would end the waiter owning the
    # mutex of the lock's condition.
    while WITH_THE_LOCK and alive(tasks["waiter"]) and not waits_for_the_interpreter_lock(tasks["waiter"]):
        if time.monotonic() > deadline:
            break

def waiter():
    tasks["waiter"] = threading.get_native_id()
    found.loader.exec_module(second)
    classes["waiter"] = [id(second.MonotonicClock), id(second.Clock)]
    time.sleep(60)  # where the cancel acts
    classes["slept"] = True

held.PyMutex_Lock(lock)
threads = [threading.Thread(target=first_execution, daemon=True)]
threads[0].start()
# Parked on the lock (_Py_LOCKED | _Py_HAS_PARKED), with the arrangement begun.
while ctypes.c_uint8.from_address(lock).value != 3:
    check(time.monotonic() < deadline, "the first execution never waited for the lock of Py_AtExit")
    time.sleep(0.001)
threads.append(threading.Thread(target=waiter, daemon=True))
threads[1].start()
while "waiter" not in tasks or not waits_in_the_module(tasks["waiter"]):
    check(time.monotonic() < deadline, "the second execution never waited for the first")
    time.sleep(0.001)
check(held.pthread_cancel(threads[1].ident) == 0, "pthread_cancel failed")
held.PyMutex_Unlock(lock)
threads[0].join(30)
while os.path.exists(f"/proc/self/task/{tasks['waiter']}"):
    check(time.monotonic() < deadline, "the cancelled waiter goes on")
    time.sleep(0.001)
print(json.dumps(classes), flush=True)
os._exit(0)
"""


# With the lock, a cancel that acted while the waiter takes the interpreter
# back would end it owning the mutex of the lock's condition, and the
# process would hang; on either build, one that acted anywhere in the module
# would end the waiter before its execution returned.
def test_a_thread_cancelled_while_it_waits_for_a_first_use_returns_first():
    done = run_python_or_fail_if_it_hangs(CANCELLED_WHILE_WAITING_FOR_THE_FIRST_EXECUTION)
    assert (done.returncode, done.stderr) == (0, "")
    classes = json.loads(done.stdout)
    if "skip" in classes:
        pytest.skip(classes["skip"])
    # The waiter returned from the execution, and ended in its sleep.
    assert "waiter" in classes, "the waiter ended inside the module"
    assert "slept" not in classes
    assert classes["waiter"] == classes["first"]
