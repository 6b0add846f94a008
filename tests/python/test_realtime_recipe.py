"""The real-time recipe (examples/realtime_loop.py) on both of its paths:
where SCHED_FIFO is refused it says how to allow it and still runs its
loop at the normal policy; where it is allowed it runs the loop there.
test_docs.py runs it as it comes; here a child takes the privilege away
first, the same way as root and as any other user."""

import pytest

from children import run_python
from module_location import ROOT

RECIPE = ROOT / "examples" / "realtime_loop.py"

# Runs the program named in sys.argv[1] in a new interpreter that may not
# raise a thread to real-time priority: RLIMIT_RTPRIO, which lets a user
# without CAP_SYS_NICE have it, at 0, and CAP_SYS_NICE out of the bounding
# set, which root's capabilities are taken from at exec. Only a process with
# CAP_SETPCAP can drop it there; one without it has no CAP_SYS_NICE to lose
# (unless the interpreter's file has it: `probe` below tells).
WITHOUT_REAL_TIME = """
import ctypes, errno, os, pathlib, resource, sys
import tempolith

PR_CAPBSET_DROP, CAP_SYS_NICE = 24, 23
resource.setrlimit(resource.RLIMIT_RTPRIO, (0, 0))
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0) != 0 and ctypes.get_errno() != errno.EPERM:
    raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")
os.environ["PYTHONPATH"] = str(pathlib.Path(tempolith.__file__).parent)
os.execv(sys.executable, [sys.executable, *sys.argv[1:]])
"""
PROBE = "import os; os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(50))"


def probe(*wrapper):
    """Whether SCHED_FIFO is allowed to a child run through `wrapper`."""
    done = run_python(*wrapper, "-c", PROBE) if wrapper else run_python(PROBE)
    return done.returncode == 0


def run_recipe(*wrapper):
    done = run_python(*wrapper, str(RECIPE)) if wrapper else run_python(RECIPE.read_text())
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_where_sched_fifo_is_refused_the_recipe_says_how_to_allow_it_and_runs_the_loop():
    if probe(WITHOUT_REAL_TIME):
        pytest.skip("SCHED_FIFO is still allowed with RLIMIT_RTPRIO 0 and without CAP_SYS_NICE in the bounding set "
                    "(such as where the interpreter's file has the capability)")
    output = run_recipe(WITHOUT_REAL_TIME)
    refusal, _, summary = output.partition("\n1000 deadlines")
    assert refusal.startswith("SCHED_FIFO refused ([Errno 1] "), output
    for named in ("RLIMIT_RTPRIO", "ulimit -r 50", "/etc/security/limits.conf", "CAP_SYS_NICE", "chrt -f 50",
                  "CPUSchedulingPolicy=fifo"):
        assert named in refusal
    assert summary.startswith(" at 1000 Hz, at the normal policy: "), output


def test_where_sched_fifo_is_allowed_the_recipe_runs_the_loop_there():
    if not probe():
        pytest.skip("this process may not raise a thread to SCHED_FIFO (not root, RLIMIT_RTPRIO below 50)")
    assert run_recipe().startswith("1000 deadlines at 1000 Hz, at SCHED_FIFO priority 50: ")
