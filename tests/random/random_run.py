"""The randomized run: seeded random sequences of every call of tempolith,
with plain, odd and hostile arguments, on private and shared clocks from
several threads at once and from a timer signal's handler, each outcome
checked against what the module must do (random_operations.py).

    python random_run.py [--seed N] [--seconds S] [--only NAME]
        [--release DIR PYTHON] [--asan DIR PYTHON] [--debug DIR PYTHON]
        [--free-threaded DIR PYTHON] [--asan-preload LIBRARIES]

Each run names a build folder of the module ("installed": the module that
the interpreter finds itself) and an interpreter, which carries out the
workload (random_workload.py) in a child process for S seconds; the runs go
in parallel. The asan run preloads the sanitizer runtime and, on an
interpreter with the lock, hands the interpreter's memory to its allocator;
the debug run (a debug interpreter) begins with the leak rounds, whose
reference count must stay flat. Each run fails on a crash or a nonzero exit, on a
failed check, and on standard error holding anything but the native failure
reports and the resumed failures' lines that the workload saw due. A
failure prints the seed, the command that replays it and the trace of the
steps that led to it. The seed (TEMPOLITH_RANDOM_SEED, else a random one)
and the seconds (TEMPOLITH_RANDOM_SECONDS, else 30) are printed first.
The threads' steps are the seed's; how they interleave is the machine's.
"""

import argparse
import json
import os
import pathlib
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter

HERE = pathlib.Path(__file__).resolve().parent
# The helpers that the test suites share, which this program and its
# workload use too.
SUPPORT = HERE.parent / "support"
sys.path.insert(1, str(SUPPORT))

from failure_report import REPORT  # noqa: E402
from random_plan import stream_names, trace  # noqa: E402

WORKLOAD = HERE / "random_workload.py"
RUNS = ("release", "asan", "debug", "free-threaded")
THREADS = 4
LEAK_STEPS = 4000
GRACE = 120  # seconds past the planned end before a run counts as hung
SANITIZER_OPTIONS = {
    "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:strict_init_order=1",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}
RESUMED = re.compile(r"--- [^\n]* ---\nPython stack trace below:\n")
TRACE_STEPS = 30
OTHER_TRACE_STEPS = 5


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", default=os.environ.get("TEMPOLITH_RANDOM_SEED") or str(int.from_bytes(os.urandom(4))))
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("TEMPOLITH_RANDOM_SECONDS") or 30))
    parser.add_argument("--only", choices=RUNS, help="carry out only this one of the runs named")
    parser.add_argument("--threads", type=int, default=THREADS, help="worker threads beside the main thread")
    parser.add_argument("--leak-steps", type=int, default=LEAK_STEPS, help="steps of a leak round (debug run)")
    parser.add_argument("--asan-preload", default="", help="what the asan run preloads (LD_PRELOAD)")
    for name in RUNS:
        parser.add_argument(f"--{name}", nargs=2, metavar=("DIR", "PYTHON"))
    options = parser.parse_args(argv)
    options.runs = {name: getattr(options, name.replace("-", "_")) for name in RUNS
                    if getattr(options, name.replace("-", "_")) and options.only in (None, name)}
    if not options.runs:
        parser.error("no run to carry out")
    if "asan" in options.runs and not options.asan_preload:
        parser.error("the asan run needs --asan-preload")
    return options


def free_threaded(python):
    done = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_config_var('Py_GIL_DISABLED') or 0)"],
                          capture_output=True, text=True, check=True)
    return done.stdout.strip() == "1"


class Child:
    """One run's workload process and its files."""

    def __init__(self, name, build, python, options, folder):
        self.name = name
        self.options = options
        self.streams = stream_names(options.threads)
        self.progress = folder / f"{name}.progress"
        self.progress.write_bytes(bytes(8 * len(self.streams)))
        self.result = folder / f"{name}.json"
        self.stderr_path = folder / f"{name}.stderr"
        leak_steps = options.leak_steps if name == "debug" else 0
        self.timeout = options.seconds + GRACE + (leak_steps / 50 if leak_steps else 0)
        if build != "installed":
            build = str(pathlib.Path(build).resolve())
        command = [python, str(WORKLOAD), "--seed", options.seed, "--seconds", str(options.seconds),
                   "--threads", str(options.threads), "--progress", str(self.progress), "--result", str(self.result),
                   "--build", build, "--leak-steps", str(leak_steps), "--timeout", str(self.timeout - 30)]
        environment = dict(os.environ)
        environment["PYTHONPATH"] = os.pathsep.join(filter(None, [str(SUPPORT), os.environ.get("PYTHONPATH")]))
        if name == "asan":
            environment |= SANITIZER_OPTIONS | {"LD_PRELOAD": options.asan_preload}
            if not free_threaded(python):
                environment["PYTHONMALLOC"] = "malloc"
        with open(self.stderr_path, "w") as stderr:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=stderr, env=environment)
        self.started = time.monotonic()
        self.hung = False

    def done(self):
        """Whether the process has ended (killed when it has run too long)."""
        if self.process.poll() is None:
            if time.monotonic() < self.started + self.timeout:
                return False
            self.process.kill()
            self.process.wait()
            self.hung = True
        self.seconds = time.monotonic() - self.started
        return True

    def problems(self):
        """What went wrong (nothing when the run passed), and the result."""
        problems = []
        status = self.process.returncode
        if self.hung:
            problems.append(f"hung: still running after {self.timeout:.0f} s, killed")
        elif status < 0:
            problems.append(f"killed by {signal.Signals(-status).name}")
        elif status != 0:
            problems.append(f"exit status {status}")
        result = json.loads(self.result.read_text()) if self.result.exists() else None
        if result is None:
            problems.append("the workload wrote no result")
            self.show_standard_error = True
            return problems, None
        if result["violation"]:
            violation = result["violation"]
            place = violation["stream"] if violation["step"] < 0 else f"{violation['stream']}, step {violation['step']}"
            problems.append(f"in {place}: {violation['text']}")
        problems += self.standard_error_problems(result)
        return problems, result

    def standard_error(self):
        return self.stderr_path.read_text(errors="replace")

    def standard_error_problems(self, result):
        """Standard error holds the native failure reports and the resumed
        failures' header lines that the workload saw due, and nothing else."""
        text = self.standard_error()
        reports = Counter(report["message"] for report in REPORT.finditer(text))
        resumed = len(RESUMED.findall(text))
        rest = RESUMED.sub("", REPORT.sub("", text)).strip()
        problems = []
        if reports != Counter(result["reports"]):
            problems.append(f"native failure reports on standard error {dict(reports)}, due {result['reports']}")
        if resumed != result["resumed"]:
            problems.append(f"{resumed} resumed failures on standard error, {result['resumed']} due")
        if rest:
            problems.append("standard error holds more than the reports due (below)")
        self.show_standard_error = bool(problems)
        return problems

    def replay(self):
        build, python = self.options.runs[self.name]
        command = [sys.executable, str(pathlib.Path(__file__)), "--seed", self.options.seed,
                   "--seconds", f"{self.options.seconds:g}", "--only", self.name, f"--{self.name}", build, python]
        if self.name == "asan":
            command += ["--asan-preload", self.options.asan_preload]
        if self.options.threads != THREADS:
            command += ["--threads", str(self.options.threads)]
        make = f"make random RANDOM_SEED={self.options.seed} RANDOM_ONLY={self.name}"
        if self.options.seconds != 30:
            make += f" RANDOM_SECONDS={self.options.seconds:g}"
        return f"  {make}\n  or, where the build is: {shlex.join(command)}"

    def traces(self, result):
        """The steps that led to the failure: the failing stream's last ones,
        and the last few of every other stream that had begun."""
        counters = memoryview(self.progress.read_bytes()).cast("q")
        failing = (result or {}).get("violation") or {}
        lines = []
        for slot, stream in enumerate(self.streams):
            last = counters[slot] - 1
            if stream == failing.get("stream"):
                last = failing["step"]
            if last < 0:
                continue
            count = TRACE_STEPS if stream == failing.get("stream") else OTHER_TRACE_STEPS
            marker = "failed at" if stream == failing.get("stream") else "was at"
            lines.append(f"  {stream} ({marker} step {last}):")
            lines += [f"    {step}" for step in trace(self.options.seed, stream, last, count)]
        return "\n".join(lines)

    def summary(self, result):
        steps = result["steps"]
        tally = result["tally"]
        parts = [f"{sum(steps.values())} steps ({steps.get('main', 0)} on the main thread, "
                 f"{sum(n for s, n in steps.items() if s.startswith('worker'))} on {self.options.threads} more, "
                 f"{steps.get('signal', 0)} in the signal handler, {steps.get('leak', 0)} in leak rounds)",
                 f"refused: {tally.get('binding refused', 0)} bindings, {tally.get('conversion refused', 0)} "
                 f"conversions, {tally.get('access refused', 0)} accesses",
                 f"{sum(result['reports'].values())} native failure reports, {result['resumed']} resumed failures"]
        if result["leaks"] is not None:
            parts.append(f"references and blocks a leak round: {result['leaks']}")
        if not result["numpy"]:
            parts.append("numpy did not load, its values were skipped")
        return "; ".join(parts)


def main(argv):
    options = parse(argv)
    names = ", ".join(options.runs)
    print(f"randomized run: seed {options.seed}, {options.seconds:g} s each on {names}; "
          f"replay with: make random RANDOM_SEED={options.seed}", flush=True)
    failed = False
    with tempfile.TemporaryDirectory(prefix="tempolith-random-") as folder:
        children = [Child(name, build, python, options, pathlib.Path(folder))
                    for name, (build, python) in options.runs.items()]
        running = list(children)
        while running:
            time.sleep(0.1)
            running = [child for child in running if not child.done()]
        for child in children:
            problems, result = child.problems()
            if not problems:
                print(f"{child.name} ({child.seconds:.0f} s): passed; {child.summary(result)}", flush=True)
                continue
            failed = True
            print(f"\n{child.name} ({child.seconds:.0f} s): FAILED with seed {options.seed}", file=sys.stderr)
            for problem in problems:
                print(f"- {problem}", file=sys.stderr)
            print(f"replay:\n{child.replay()}\ntrace (the threads' steps; how they interleaved is not kept):\n"
                  f"{child.traces(result)}", file=sys.stderr)
            text = child.standard_error()
            if child.show_standard_error and text.strip():
                print(f"standard error (the last 6000 characters):\n{text[-6000:]}", file=sys.stderr)
            sys.stderr.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
