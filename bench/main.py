"""Runs the Python benchmarks and the native floor on this interpreter and
writes its figures, which bench/report.py puts into the report.

usage: main.py BUILD_DIR RUN_JSON"""

import json
import subprocess
import sys
import time
from pathlib import Path

import machine
import targets
from measure_busy_wake import measure_busy_wake
from count_instructions import measure_instructions
from measure_clock import measure_clock_reads
from measure_deadlines import SLEEPERS as DEADLINE_SLEEPERS
from measure_deadlines import measure_deadlines
from measure_decomposition import measure_decomposition
from measure_parallel_sleep import measure_parallel_sleep
from measure_rates import measure_rates
from measure_recipes import measure_recipe_figures
from measure_refusals import measure_recipe, measure_tight_refusals
from measure_scaling import measure_scaling
from measure_sleep import measure_sleepers
from measure_threads import measure_counting, measure_shared_reads
from measure_wake import measure_wake_cost
from progress import Progress
from sleepers import SLACK_SLEEPER, sleepers
from stats import spread_over_rounds, summary


def native_floor_runner(build: Path):
    """Runs the module's sleep from C++ alone: count calls of t seconds."""
    program = str(build / "tempolith_native_floor")

    def run(t: float, count: int) -> list[int]:
        requested = round(t * 1e9)
        output = subprocess.run([program, f"{requested}:{count}"], check=True, capture_output=True, text=True).stdout
        return json.loads(output)[str(requested)]

    return run


def main() -> int:
    build, out = Path(sys.argv[1]), Path(sys.argv[2])
    sys.path.insert(0, str(build))
    import lateness_probe
    import tempolith

    progress = Progress()
    started = time.monotonic()
    description = machine.describe()

    every_sleeper = sleepers(tempolith)
    sleep_runs, floor = measure_sleepers(every_sleeper, native_floor_runner(build), progress)
    decomposition = measure_decomposition(lateness_probe, tempolith, progress)
    wake_cost = measure_wake_cost(tempolith, progress)
    counting = measure_counting(every_sleeper, progress)
    clock_reads = measure_clock_reads(tempolith, progress)
    shared_reads = measure_shared_reads(tempolith, progress)
    tight_refusals = measure_tight_refusals(tempolith, progress)
    refusal_recipe = measure_recipe(tempolith, progress)
    together = {name: every_sleeper[name] for name in ("tempolith.sleep", "time.sleep")}
    busy_wake = measure_busy_wake(together, progress)
    parallel_sleep = measure_parallel_sleep(together, progress)
    rates = measure_rates(together | {n: s for n, s in every_sleeper.items() if n == SLACK_SLEEPER}, progress)
    # With the interpreter lock the threads take turns, so only the build
    # without it has scaling to show.
    scaling = None if description["interpreter lock"] else measure_scaling(tempolith, progress)
    recipe_figures = measure_recipe_figures(tempolith, progress)
    progress.show("instruction counts under callgrind")
    instructions = measure_instructions(build, sys.executable)
    deadlines = measure_deadlines({n: every_sleeper[n] for n in DEADLINE_SLEEPERS if n in every_sleeper}, progress)
    progress.done()
    # After every step, the deadlines' stress-ng too (whose rounds carry the
    # load beside them): the load over the whole run.
    description["load average at end"] = machine.load_average()

    report = {
        "machine": description,
        "lateness": {d: {n: spread_over_rounds(r["lateness_ns"]) for n, r in runs.items()}
                     for d, runs in sleep_runs.items()},
        "native_floor": {d: summary(samples) for d, samples in floor.items()},
        "cpu_cost": {
            d: {
                n: {
                    "median": summary(r["cpu_ns"])["median"] / r["requested_ns"],
                    "mean": sum(r["cpu_ns"]) / len(r["cpu_ns"]) / r["requested_ns"],
                }
                for n, r in runs.items()
            }
            for d, runs in sleep_runs.items()
        },
        "decomposition": decomposition,
        "wake_cost_ns": wake_cost,
        "counting": counting,
        "clock_reads": clock_reads,
        "shared_reads": shared_reads,
        "tight_refusals": tight_refusals,
        "refusal_recipe": refusal_recipe,
        "busy_wake": busy_wake,
        "parallel_sleep": parallel_sleep,
        "rates": rates,
        "scaling": scaling,
        "deadlines": deadlines,
        "instructions": instructions,
        "recipe_figures": recipe_figures,
        "python_seconds": round(time.monotonic() - started, 1),
    }
    report["targets"] = targets.check(report)
    report["samples"] = {
        "lateness_ns": {d: {n: [ns for one_round in r["lateness_ns"] for ns in one_round] for n, r in runs.items()}
                        for d, runs in sleep_runs.items()},
        "native_floor_ns": floor,
    }

    out.write_text(json.dumps(report, indent=1) + "\n")
    print(f"written: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
