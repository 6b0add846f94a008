"""The report's tables, as Markdown (also what the run prints)."""


def _table(header: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def _us(ns: float) -> str:
    return f"{ns / 1e3:.2f}"


def _ns(ns: float) -> str:
    return f"{ns:.1f}"


def render(report: dict) -> str:
    parts = ["# tempolith benchmark report", ""]
    machine = report["machine"]
    parts.append("Machine: " + "; ".join(f"{key} {value}" for key, value in machine.items()))
    parts.append("")

    parts.append("## Sleep lateness (achieved - requested, µs)")
    parts.append("")
    rows = []
    for duration, sleepers in report["lateness"].items():
        for name, s in list(sleepers.items()) + [("native floor (C++)", report["native_floor"][duration])]:
            rows.append([duration, name, str(s["count"]), _us(s["min"]), _us(s["median"]), _us(s["p90"]),
                         _us(s["p99"]), _us(s["max"])])
    parts.append(_table(["requested", "sleeper", "calls", "min", "median", "p90", "p99", "max"], rows))
    parts.append("")

    parts.append("## Thread CPU time per call (fraction of the requested time)")
    parts.append("")
    rows = []
    for duration, sleepers in report["cpu_cost"].items():
        rows.append([duration] + [f"{sleepers[name]['median'] * 100:.2f} % ({sleepers[name]['mean'] * 100:.2f} %)"
                                  for name in sleepers])
    names = list(next(iter(report["cpu_cost"].values())))
    parts.append("Median per call (mean in brackets).")
    parts.append("")
    parts.append(_table(["requested"] + names, rows))
    parts.append("")

    wake = report["wake_cost_ns"]
    parts.append("## A 200-step Python loop right after a sleep, then once more (median µs)")
    parts.append("")
    names = list(next(iter(wake.values())))
    parts.append(_table(["requested"] + names,
                        [[d] + [f"{_us(row[n]['first'])} then {_us(row[n]['again'])}" for n in names]
                         for d, row in wake.items()]))
    parts.append("")

    counting = report["counting"]
    parts.append("## A second thread counting through a 1 s sleep")
    parts.append("")
    parts.append(_table(["first thread sleeps in", "counts reached"],
                        [[name, ", ".join(f"{c:,}" for c in counts)] for name, counts in counting["counts"].items()]))
    parts.append("")
    parts.append(f"Ratio of the medians, tempolith.sleep / time.sleep: {counting['ratio'] * 100:.1f} %")
    parts.append("")

    reads = report["clock_reads"]
    parts.append(f"## Clock reads (ns per call, median of {reads['rounds']} interleaved rounds "
                 f"of {reads['calls_per_round']:,} calls, loop included)")
    parts.append("")
    parts.append(_table(["reader", "median ns", "fastest round ns"],
                        [[name, _ns(ns), _ns(reads["ns_per_call_min"][name])]
                         for name, ns in reads["ns_per_call"].items()]))
    parts.append("")
    parts.append(_table(["ratio", "median of per-round ratios"],
                        [[name, f"{value:.3f}"] for name, value in reads["ratios"].items()]))
    parts.append("")

    parts.append("## Threads reading one Clock (getTime)")
    parts.append("")
    rows = []
    for writer, runs in report["shared_reads"].items():
        for run in runs:
            rows.append([writer, str(run["threads"]), f"{run['reads_per_second']:,.0f}",
                         f"{run['refused_share'] * 100:.3f} % ({run['refused']:,})",
                         f"{run['writes']:,}" if writer != "alone" else "-"])
    parts.append(_table(["writer", "reader threads", "reads/s (all threads)", "reads refused", "writes done"], rows))
    parts.append("")

    parts.append("## Native costs (Google Benchmark)")
    parts.append("")
    parts.append(_table(["benchmark", "real ns", "CPU ns"],
                        [[b["name"], f"{b['real_time']:.2f}", f"{b['cpu_time']:.2f}"] for b in report["native"]]))
    parts.append("")

    parts.append("## Targets")
    parts.append("")
    parts.append(_table(["target", "figure", "met"],
                        [[c["target"], c["figure"], "yes" if c["met"] else "**no**"] for c in report["targets"]]))
    parts.append("")
    return "\n".join(parts)
