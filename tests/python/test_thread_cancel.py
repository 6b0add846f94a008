"""A thread cancelled with pthread_cancel while it sleeps in the module ends
as it does in time.sleep: the process and its other threads go on."""

import subprocess
import sys

import pytest

from module_location import import_prelude

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs pthread_cancel and /proc")

CANCELLED_WHILE_SLEEPING = """
import ctypes, gc, threading, time
import tempolith

SLEEPS = {"time.sleep": time.sleep, "sleep": tempolith.sleep, "sleepers": tempolith.sleepers}
sleep = SLEEPS[sys.argv[1]]
libc = ctypes.CDLL(None)
libc.pthread_cancel.argtypes = [ctypes.c_ulong]
NANOSLEEP_CALLS = {"35", "230"}  # nanosleep, clock_nanosleep on x86_64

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
    done = subprocess.run(
        [sys.executable, "-c", "import sys\n" + import_prelude() + CANCELLED_WHILE_SLEEPING, sleep],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert (done.returncode, done.stdout, done.stderr) == (0, "survived [True, True, True, True]\n", "")
