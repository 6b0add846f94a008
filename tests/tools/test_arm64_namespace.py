"""The private namespace that the arm64 run's emulated programs run in
(tools/arm64-namespace.sh): its processes see a /proc of their own process
namespace, which bubblewrap binds when it enters the arm64 root there, so
that a process finds itself and its threads under /proc by the ids it has."""

import os
import pathlib
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "arm64-namespace.sh"


def in_namespace(*command):
    return subprocess.run(["sh", str(SCRIPT), "/bin/true", *command], capture_output=True, text=True, timeout=60)


def test_a_process_there_finds_itself_in_proc_by_its_own_id():
    if os.geteuid() != 0:
        pytest.skip("the namespace needs root rights")
    if in_namespace("true").returncode != 0:
        # As inside the unstable root, whose /proc has read-only parts
        # over it: a user namespace may mount no /proc of its own there.
        pytest.skip("no such namespace here: Linux before 6.7, or a /proc with parts over it")
    # The shell reads the file itself, so /proc/self is the shell.
    done = in_namespace("sh", "-c", 'read -r pid rest < /proc/self/stat && echo "$pid $$"')
    assert done.returncode == 0, done.stderr
    seen_by_proc, own = done.stdout.split()
    assert seen_by_proc == own
