"""Child interpreters for the tests. Every test that needs a fresh
interpreter starts it here, so that the child finds the module under test
where this process does (module_location) and hands back its output as
text."""

import os
import pathlib
import subprocess
import sys
import textwrap

from module_location import ROOT, import_prelude

HERE = pathlib.Path(__file__).resolve().parent
DEBUG_PYTHON = os.environ.get("TEMPOLITH_DEBUG_PYTHON") or None
# The module built for the debug interpreter, relative to the project root
# or absolute.
DEBUG_BUILD = os.environ.get("TEMPOLITH_DEBUG_BUILD") or None


# The start of a child that imports helpers of this folder.
SUPPORT_ON_PATH = f"import sys\nsys.path.insert(0, {str(HERE)!r})\n"

# The start of a child that watches the system calls of its threads: the
# numbers under which /proc/self/task/N/syscall shows the calls waited for,
# by the system call table of the kernel, which the number of the read of
# that file itself tells (x86-64 0, arm64 63). It is the kernel's table, not
# the interpreter's: under qemu-user the kernel shows the host's numbers.
# current_call(task) is the call that the thread `task` is in.
SYSTEM_CALLS = """
with open("/proc/thread-self/syscall") as call:
    READ_CALL = call.read().split()[0]
NANOSLEEP_CALLS, WRITE_CALL, FUTEX_CALL, TGKILL_CALL = {
    "0": ({"35", "230"}, "1", "202", 234),  # x86-64: nanosleep, clock_nanosleep; write; futex; tgkill
    "63": ({"101", "115"}, "64", "98", 131),  # arm64: the same
}[READ_CALL]

def current_call(task):
    with open(f"/proc/self/task/{task}/syscall") as call:
        return call.read().split()[0]
"""


# The start of a child in which a thread ends (pthread_cancel, pthread_exit)
# while it runs Python code. The ended thread's state keeps its chain of
# frames, which runs through entry frames on the thread's C stack, and that
# stack is gone: glibc hands it to later threads and its exit path writes over
# it. The interpreter promises nothing about reading that chain, so nothing
# in the child may: not sys._current_frames(), and on the free-threaded build
# no collection, since each one, automatic ones among them, walks every
# thread state's frames (gc_visit_thread_stacks, Python/gc_free_threading.c).
# There automatic collection is off from the start, and
# collect_after_a_thread_end() collects only on the build with the lock,
# whose collector reads no thread's frames. Exiting is safe on both:
# finalization takes the other threads' states off the interpreter
# (_PyThreadState_RemoveExcept in _Py_Finalize) before its own collections.
THREAD_ENDS = """
import gc, sysconfig
COLLECTIONS_READ_EVERY_THREAD = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
if COLLECTIONS_READ_EVERY_THREAD:
    gc.disable()

def collect_after_a_thread_end():
    if not COLLECTIONS_READ_EVERY_THREAD:
        gc.collect()
"""


# The start of a child whose standard error is a pipe that the parent leaves
# unread for now: fill_standard_error() fills it, so that the next report's
# write blocks until the parent reads.
FILL_STANDARD_ERROR = """
import fcntl, os

def fill_standard_error():
    flags = fcntl.fcntl(2, fcntl.F_GETFL)
    fcntl.fcntl(2, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    for chunk in (4096, 1):  # a pipe takes a whole chunk up to 4096 bytes or none
        try:
            while True:
                os.write(2, b"." * chunk)
        except BlockingIOError:
            pass
    fcntl.fcntl(2, fcntl.F_SETFL, flags)
"""


def environment(changes):
    """This process's environment with `changes`, where None removes a
    variable; None for no changes at all."""
    if changes is None:
        return None
    merged = {**os.environ, **changes}
    return {name: value for name, value in merged.items() if value is not None}


def python_command(code, *arguments, options=()):
    """The command line of an interpreter like this one that runs `code`
    (dedented) with `arguments` in sys.argv[1:]. The child has not imported
    tempolith; an import there finds the module under test."""
    return [sys.executable, *options, "-c", import_prelude() + textwrap.dedent(code), *arguments]


def run_python(code, *arguments, options=(), env=None, timeout=120):
    """Runs `code` in a child interpreter to its end; `env` adds to or
    replaces variables of this process's environment (None removes one)."""
    return subprocess.run(python_command(code, *arguments, options=options), capture_output=True, text=True,
                          env=environment(env), timeout=timeout)


def start_python(code, *arguments, env=None):
    """Starts `code` in a child interpreter whose standard output and error
    are pipes, for a test that reads them while the child runs."""
    return subprocess.Popen(python_command(code, *arguments), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=environment(env))


def run_python_or_fail_if_it_hangs(code, *arguments, env=None, timeout=60):
    """run_python, where a child that outlives `timeout` fails the test as
    hung, with what it wrote to standard error."""
    import pytest

    try:
        return run_python(code, *arguments, env=env, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the process hung; standard error:\n{expired.stderr or ''}")


def run_pythons(codes, timeout=120):
    """Runs each of `codes` in a child interpreter of its own, all at once,
    and returns what each did, in order."""
    children = [start_python(code) for code in codes]
    finished = []
    for child in children:
        try:
            stdout, stderr = child.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            for each in children:
                each.kill()
            raise
        finished.append(subprocess.CompletedProcess(child.args, child.returncode, stdout, stderr))
    return finished


# The bound of a run on the debug interpreter; the tests that make one give
# pytest's own limit room beyond it (the leak checks take minutes when the
# machine is busy).
DEBUG_RUN_SECONDS = 600


def run_on_debug_python(script, *arguments, timeout=DEBUG_RUN_SECONDS):
    """Runs `script` of this folder on the debug interpreter, with the debug
    build's folder as its first argument, and fails unless it succeeds."""
    build = pathlib.Path(DEBUG_BUILD)
    if not build.is_absolute():
        build = ROOT / build
    done = subprocess.run([DEBUG_PYTHON, str(HERE / script), str(build), *arguments], capture_output=True,
                          text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr[-4000:]
    return done
