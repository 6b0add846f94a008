"""Runs the Python benchmarks and the native floor, then writes the report.

usage: main.py BUILD_DIR NATIVE_BENCHMARK_JSON OUTPUT_DIR"""

import json
import subprocess
import sys
import time
from pathlib import Path

import machine
import report_markdown
import report_plot
import targets
from measure_clock import measure_clock_reads
from measure_decomposition import measure_decomposition
from measure_sleep import measure_sleepers
from measure_threads import measure_counting, measure_shared_reads
from measure_wake import measure_wake_cost
from progress import Progress
from sleepers import sleepers
from stats import summary


def native_floor_runner(build: Path):
    """Runs the module's sleep from C++ alone: count calls of t seconds."""
    program = str(build / "tempolith_native_floor")

    def run(t: float, count: int) -> list[int]:
        requested = round(t * 1e9)
        output = subprocess.run([program, f"{requested}:{count}"], check=True, capture_output=True, text=True).stdout
        return json.loads(output)[str(requested)]

    return run


def native_benchmarks(path: Path) -> list[dict]:
    data = json.loads(path.read_text())
    return [
        {"name": b["name"], "real_time": b["real_time"], "cpu_time": b["cpu_time"], "time_unit": b["time_unit"]}
        for b in data["benchmarks"]
        if b.get("run_type", "iteration") == "iteration"
    ]


def main() -> int:
    build, native_json, out = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    sys.path.insert(0, str(build))
    import lateness_probe
    import tempolith

    out.mkdir(parents=True, exist_ok=True)
    progress = Progress()
    started = time.monotonic()
    description = machine.describe()

    sleep_runs, floor = measure_sleepers(sleepers(tempolith), native_floor_runner(build), progress)
    decomposition = measure_decomposition(lateness_probe, tempolith, progress)
    wake_cost = measure_wake_cost(tempolith, progress)
    counting = measure_counting(sleepers(tempolith), progress)
    clock_reads = measure_clock_reads(tempolith, progress)
    shared_reads = measure_shared_reads(tempolith, progress)
    progress.done()

    description["load average at end"] = machine.load_average()
    report = {
        "machine": description,
        "lateness": {d: {n: summary(r["lateness_ns"]) for n, r in runs.items()} for d, runs in sleep_runs.items()},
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
        "native": native_benchmarks(native_json),
        "python_seconds": round(time.monotonic() - started, 1),
    }
    report["targets"] = targets.check(report)
    report["samples"] = {
        "lateness_ns": {d: {n: r["lateness_ns"] for n, r in runs.items()} for d, runs in sleep_runs.items()},
        "native_floor_ns": floor,
    }

    (out / "report.json").write_text(json.dumps(report, indent=1) + "\n")
    markdown = report_markdown.render(report)
    (out / "report.md").write_text(markdown)
    report_plot.draw(report["samples"]["lateness_ns"], floor, decomposition["quiet"], out / "lateness.png",
                     f"Sleep lateness per requested duration ({description['processor']}, "
                     f"{description['cores']} cores)")
    print(markdown)
    print(f"written: {out / 'report.json'}, {out / 'report.md'}, {out / 'lateness.png'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
