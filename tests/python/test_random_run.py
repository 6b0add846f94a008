"""The randomized run (random_run.py): a short run on the module passes;
its model check finds each deliberate fault of a pure-Python stand-in for
the clocks; and a failing or crashing workload is reported with the seed,
the command that replays it and the steps that led to it."""

import itertools
import re
import subprocess
import sys
from pathlib import Path

import pytest

from fake_tempolith import ABORTS, FAULTS, fake_module
from module_location import BUILD
from random_plan import steps
from random_workload import model_check

RUNNER = Path(__file__).resolve().parents[1] / "random" / "random_run.py"


def run_randomized(seed, build, *options, seconds=2):
    return subprocess.run(
        [sys.executable, str(RUNNER), "--seed", str(seed), "--seconds", str(seconds), "--release", build,
         sys.executable, *options],
        capture_output=True, text=True, timeout=300,
    )


@pytest.mark.parametrize("seed", [1, 2])
def test_a_short_run_on_the_module_passes(seed):
    done = run_randomized(seed, "installed" if BUILD is None else str(BUILD))
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.startswith(f"randomized run: seed {seed}, ")
    assert re.search(r"^release \(\d+ s\): passed; [1-9]\d* steps", done.stdout, re.MULTILINE), done.stdout


def test_the_model_check_passes_an_honest_stand_in():
    assert model_check(fake_module(), seed=5, count=800) is None


@pytest.mark.parametrize("fault", FAULTS)
def test_the_model_check_finds_each_fault_of_a_stand_in(fault):
    found = model_check(fake_module(fault), seed=5, count=800)
    assert found is not None, f"not found: {fault}"
    step, text, trace = found
    assert step.operation in ("getTime", "getLastResetTime", "read field")
    assert re.search(r"the model says|expected getTime\(\w+\) in", text), text
    assert trace[-1] == str(step)


def seed_whose_first_step(predicate):
    """A seed whose main thread begins with a step that `predicate` takes."""
    return next(seed for seed in itertools.count() if predicate(next(steps(seed, "main"))))


def stand_in(folder, fault=None):
    """A build folder whose tempolith is the pure-Python stand-in."""
    (folder / "tempolith.py").write_text(
        "from fake_tempolith import fake_module\n"
        f"_fake = fake_module({fault!r})\n"
        "sleep, sleepers, MonotonicClock, Clock = _fake.sleep, _fake.sleepers, _fake.MonotonicClock, _fake.Clock\n"
    )
    return str(folder)


def test_a_failing_run_is_reported_with_its_seed_replay_and_trace(tmp_path):
    # The stand-in words its binding errors as Python does, not as the module.
    seed = seed_whose_first_step(lambda step: step.operation == "getTime" and step["shape"] == "unexpected keyword")
    done = run_randomized(seed, stand_in(tmp_path), "--threads", "0")
    assert done.returncode == 1
    assert re.search(rf"^release \(\d+ s\): FAILED with seed {seed}$", done.stderr, re.MULTILINE), done.stderr
    assert "- in main, step 0: MonotonicClock.getTime() with " in done.stderr
    assert f"  make random RANDOM_SEED={seed} RANDOM_ONLY=release RANDOM_SECONDS=2\n" in done.stderr
    assert f" --seed {seed} --seconds 2 --only release --release " in done.stderr
    assert re.search(r"\n  main \(failed at step 0\):\n    #0 getTime\(slot=\d, argument=", done.stderr), done.stderr


def test_a_crashing_run_is_reported_with_the_step_it_was_at(tmp_path):
    seed = seed_whose_first_step(lambda step: step.operation == "getTime" and step["shape"] == "positional")
    done = run_randomized(seed, stand_in(tmp_path, ABORTS), "--threads", "0")
    assert done.returncode == 1
    assert "- killed by SIGABRT\n- the workload wrote no result\n" in done.stderr
    assert re.search(r"\n  main \(was at step 0\):\n    #0 getTime\(", done.stderr), done.stderr
    # faulthandler's report of the Python stack on standard error.
    assert "Fatal Python error: Aborted" in done.stderr
