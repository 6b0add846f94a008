"""Puts the runs of bench/main.py, one per interpreter, and the native
benchmarks into one report: report.json, report.md and the plots (the
deadlines plot, deadlines.png, with a panel per interpreter).

usage: report.py OUTPUT_DIR NATIVE_BENCHMARK_JSON RUN_JSON..."""

import json
import sys
from pathlib import Path

import machine as machine_description
import report_markdown

SHARED_MACHINE_KEYS = ("processor", "cores", "kernel")


def native_benchmarks(path: Path) -> list[dict]:
    data = json.loads(path.read_text())
    return [
        {"name": b["name"], "real_time": b["real_time"], "cpu_time": b["cpu_time"], "time_unit": b["time_unit"]}
        for b in data["benchmarks"]
        if b.get("run_type", "iteration") == "iteration"
    ]


def plot_name(run: dict, kind: str) -> str:
    """lateness-3.14.png, scaling-3.14t.png: the interpreter's version, with
    t for the free-threaded build."""
    version = run["machine"]["python"].split()[1].rsplit(".", 1)[0]
    return f"{kind}-{version}{'t' if run['machine']['python'].endswith('free-threaded') else ''}.png"


def draw(runs: list[dict], out: Path) -> list[Path]:
    """The plots, where this interpreter can load matplotlib."""
    try:
        import report_plot
    except ImportError as error:
        print(f"no plots: {error}", file=sys.stderr)
        return []
    written = []
    for run in runs:
        machine = run["machine"]
        where = f"{machine['python']}, {machine_description.where(machine)}"
        path = out / plot_name(run, "lateness")
        decomposition = run["decomposition"]
        components = decomposition["quiet"] | {
            f"{duration}, a busy\nthread beside": row for duration, row in decomposition["busy thread"].items()
        }
        report_plot.draw(run["samples"]["lateness_ns"], run["samples"]["native_floor_ns"], components, path,
                         f"Sleep lateness per requested duration ({where})")
        written.append(path)
        if run["scaling"] is not None:
            path = out / plot_name(run, "scaling")
            report_plot.draw_scaling(run["scaling"], path, f"Clock reads in threads ({where})")
            written.append(path)
    path = out / "deadlines.png"
    report_plot.draw_deadlines({report_plot.interpreter(run): run["deadlines"] for run in runs}, path,
                               f"A 1 kHz loop's lateness per condition "
                               f"({machine_description.where(runs[0]['machine'])})")
    return written + [path]


def main() -> int:
    out, native_json = Path(sys.argv[1]), Path(sys.argv[2])
    runs = [json.loads(Path(path).read_text()) for path in sys.argv[3:]]
    report = {
        "machine": {key: runs[0]["machine"][key] for key in SHARED_MACHINE_KEYS},
        "runs": runs,
        "native": native_benchmarks(native_json),
    }
    (out / "report.json").write_text(json.dumps(report, indent=1) + "\n")
    markdown = report_markdown.render(report)
    (out / "report.md").write_text(markdown)
    plots = draw(runs, out)
    print(markdown)
    print("written: " + ", ".join(str(path) for path in [out / "report.json", out / "report.md"] + plots))
    return 0


if __name__ == "__main__":
    sys.exit(main())
