"""The report's tables, as Markdown (also what the run prints): a section
per interpreter, then the native costs."""

from count_instructions import COUNT, PATH_CASES, PATH_COUNT
from measure_decomposition import COMPONENTS, PYTHON_BUSY_LOOP, SPUN_WHOLE
from measure_refusals import WITHOUT_RETRYING
from sleepers import SLACK_SLEEPER


def _table(header: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def _us(ns: float) -> str:
    return f"{ns / 1e3:.2f}"


def _ns(ns: float) -> str:
    return f"{ns:.1f}"


def _median_p99(s: dict) -> str:
    return f"{_us(s['median'])} / {_us(s['p99'])}"


def _round_medians(s: dict) -> str:
    return f"{_us(s['round median min'])} to {_us(s['round median max'])}"


def _share_over_rounds(s: dict, digits: int) -> str:
    """The median of the rounds' shares, with their lowest and highest."""
    return f"{s['median'] * 100:.{digits}f} % ({s['min'] * 100:.{digits}f} to {s['max'] * 100:.{digits}f})"


def _decomposition(decomposition: dict) -> list[str]:
    parts = ["### Where a sleep's lateness arises (median / p99, µs)", ""]
    parts.append("The module's hybrid wait through the lateness probe, timestamped on CLOCK_MONOTONIC: call and "
                 "release (caller's reading before the call to the wait's start), wait end (target to the clock "
                 "reading that ended the wait), leaving the wait (that reading to the wait's return), "
                 "re-acquisition (PyEval_RestoreThread), return into Python (to the caller's next reading). "
                 "The medians add up to about the median total; the p99s do not add up. tempolith.sleep itself is "
                 "measured in turn with the probe; the last two columns give the lowest and highest median of the "
                 "rounds.")
    parts.append("")
    columns = list(COMPONENTS) + ["total", "tempolith.sleep"]
    rows = []
    for setting, runs in (("", decomposition["quiet"]), (" beside a busy Python thread", decomposition["busy thread"])):
        for duration, row in runs.items():
            spread = [_round_medians(row[name]) if "round median min" in row[name] else "-"
                      for name in ("total", "tempolith.sleep")]
            rows.append([duration + setting] + [_median_p99(row[name]) for name in columns] + spread)
    parts.append(_table(["requested"] + columns[:-2] + ["total (probe)", "tempolith.sleep",
                                                        "total, rounds' medians", "tempolith.sleep, rounds' medians"],
                        rows))
    parts.append("")
    if decomposition["gil_enabled"]:
        parts.append(f"The busy thread holds the interpreter lock; the interpreter's switch interval is "
                     f"{decomposition['switch_interval_s'] * 1e3:g} ms.")
    else:
        parts.append("This interpreter runs without the lock: the busy thread holds nothing that the sleeper "
                     "must take back.")
    parts.append("")
    parts += _floor(decomposition["floor"], decomposition["quiet"])
    return parts


def _floor(floor: dict, quiet: dict) -> list[str]:
    """The machine's floor beside the hybrid wait at the long lengths."""
    rows = []
    for duration, row in floor.items():
        spun = row[SPUN_WHOLE]
        busy = row[PYTHON_BUSY_LOOP]
        rows.append([duration, "the hybrid wait (probe)"] + [_median_p99(quiet[duration][n]) for n in COMPONENTS]
                    + [_median_p99(quiet[duration]["total"]), _round_medians(quiet[duration]["total"])])
        rows.append([duration, SPUN_WHOLE] + [_median_p99(spun[n]) for n in COMPONENTS]
                    + [_median_p99(spun["total"]), _round_medians(spun["total"])])
        rows.append([duration, PYTHON_BUSY_LOOP] + ["-"] * len(COMPONENTS)
                    + [_median_p99(busy), _round_medians(busy)])
    return ["### The floor after a long wait (median / p99, µs)", "",
            "Beside the hybrid wait: the same wait spun whole by the probe, which never blocks, and a busy "
            "loop in Python that reads time.monotonic_ns until the time has passed and never releases the "
            "interpreter (its lateness is its last pass and the caller's reading). Where these grow with the "
            "length as the hybrid wait's later parts do, the same instructions run slower after a long wait "
            "on this machine, whether the thread blocked or not: that is the machine's floor, not the module's "
            "path (the instruction counts below are the same after 1 and 10 ms).", "",
            _table(["requested", "wait"] + list(COMPONENTS) + ["total", "total, rounds' medians"], rows), ""]


def _recipe_figures(figures: dict) -> list[str]:
    steps, period = figures["steps"], figures["period_ns"]
    rows = [[loop, ", ".join(f"{ns / 1e3:,.0f}" for ns in per_round),
             f"{sorted(per_round)[len(per_round) // 2] / 1e3:,.0f}"] for loop, per_round in figures["drift"].items()]
    parts = [f"### Drift of a {1e9 / period:g} Hz loop over {steps:,} steps (µs past the plan)", "",
             "A loop of sleep(period) with no work, and the same loop sleeping to absolute deadlines from its "
             "start (examples/periodic_loop.py); per round, and the median of the rounds.", "",
             _table(["loop", "per round", "median"], rows), ""]
    rows = [[duration, wait, _median_p99(s), _round_medians(s), str(s["count"])]
            for duration, waits in figures["sleep then spin"].items() for wait, s in waits.items()]
    parts += ["### Sleep, then spin in Python (lateness past the deadline, µs)", "",
              "tempolith.sleep to a deadline, and the same sleeping until 50 µs before it and spinning on "
              "time.perf_counter_ns for the rest (examples/hybrid_sleep.py), in turn in "
              f"{figures['spin_rounds']} rounds.",
              "",
              _table(["period", "wait", "median / p99", "rounds' medians", "waits"], rows), ""]
    return parts


def _instructions(instructions: dict) -> list[str]:
    parts = ["### Instructions per call under callgrind", ""]
    if "skipped" in instructions:
        return parts + [f"Not counted: {instructions['skipped']}.", ""]
    figures = instructions["per_call"]
    parts += [f"Counted by {instructions['valgrind']} (the same whatever the load): the difference between "
              f"{COUNT:,} and {2 * COUNT:,} passes of a Python for loop calling each statement (the loop "
              f"included, the empty loop beside them), and for the paths, from the clock reading that ended a "
              f"probe wait to the caller's next call, over {PATH_COUNT} and {2 * PATH_COUNT} waits.", ""]
    empty = figures["empty loop"]
    rows = [[name, f"{value:,.1f}", "-" if name in PATH_CASES or name == "empty loop" else f"{value - empty:,.1f}"]
            for name, value in figures.items()]
    parts.append(_table(["case", "instructions per call", "less the empty loop"], rows))
    return parts + [""]


SIDE_BY_SIDE_DURATIONS = ("1 ms", "10 ms")


def _side_by_side(report: dict) -> list[str]:
    """The figures that the README's guide to choosing a sleep quotes."""
    names = list(next(iter(report["lateness"].values())))
    header = ["sleeper"]
    for duration in SIDE_BY_SIDE_DURATIONS:
        header += [f"{duration} lateness median / p99, µs", f"{duration} rounds' medians, µs",
                   f"{duration} thread CPU"]
    header += ["a second thread's progress (vs time.sleep)", "lateness of 1 s beside it, µs"]
    rows = []
    for name in names:
        row = [name]
        for duration in SIDE_BY_SIDE_DURATIONS:
            lateness = report["lateness"][duration][name]
            row += [_median_p99(lateness), _round_medians(lateness),
                    f"{report['cpu_cost'][duration][name]['median'] * 100:.1f} %"]
        row += [f"{report['counting']['shares'][name] * 100:.0f} %", _us(report["counting"]["lateness_ns"][name])]
        rows.append(row)
    parts = ["### Sleepers side by side", "", _table(header, rows), ""]
    if SLACK_SLEEPER in names:
        parts += [f"{SLACK_SLEEPER}: time.sleep on a thread whose timer slack prctl(PR_SET_TIMERSLACK, 1) has set "
                  "to 1 ns (from 50 µs by default), through ctypes; the slack is the thread's own, so the other "
                  "sleepers keep the default.", ""]
    return parts


def _parallel_sleep(parallel: dict) -> list[str]:
    rows = [[name, str(s["count"]), _us(s["min"]), _us(s["median"]), _round_medians(s), _us(s["p90"]),
             _us(s["p99"]), _us(s["max"])]
            for name, s in parallel["lateness"].items()]
    return [f"### {parallel['threads']} threads sleeping {parallel['requested_ms']:g} ms at once "
            "(achieved - requested, µs)", "",
            "The threads meet at a barrier before every call, so that their waits end together; the sleepers "
            f"take turns in {parallel['rounds']} rounds.", "",
            _table(["sleeper", "calls", "min", "median", "rounds' medians", "p90", "p99", "max"], rows), ""]


def _rates(rates: dict) -> list[str]:
    rows = [[label, name, _share_over_rounds(r["thread_cpu"], 1),
             f"{_us(r['lateness']['median'])} / {r['lateness']['p99'] / 1e3:.0f}", _round_medians(r["lateness"]),
             _share_over_rounds(r["process_cpu"], 0)]
            for label, sleepers in rates["rates"].items() for name, r in sleepers.items()]
    return ["### What a rate costs", "",
            f"A loop on absolute deadlines that does no work, {rates['seconds']:g} s per rate and sleeper; "
            f"then {rates['threads']} such loops on as many threads at once. The sleepers take turns in "
            f"{rates['rounds']} rounds of {rates['seconds'] / rates['rounds']:g} s; the CPU shares are the "
            "rounds' median, with their lowest and highest in brackets.", "",
            _table(["rate", "sleeper", "one loop: thread CPU", "lateness median / p99, µs", "rounds' medians, µs",
                    f"{rates['threads']} loops: process CPU"], rows), ""]


def _spread(values: list[int]) -> str:
    """min / median / max of per-run counts."""
    ordered = sorted(values)
    return f"{ordered[0]:,} / {ordered[len(ordered) // 2]:,} / {ordered[-1]:,}"


def _ended(per_run: list[int], recipe: dict) -> str:
    """The threads a refusal ended per run, out of the run's threads."""
    hit = sum(1 for n in per_run if n)
    return f"{_spread(per_run)} of {recipe['readers'] + 1}; in {hit} of {len(per_run)} runs"


def _refusals(tight: dict, recipe: dict) -> list[str]:
    rows = []
    for change, runs in tight["writers"].items():
        reads = sum(run["reads"] + run["refused"] for run in runs)
        refused = sum(run["refused"] for run in runs)
        rows.append([change, str(len(runs)), _spread([run["refused"] for run in runs]),
                     f"{refused / max(1, reads) * 100:.3f} %",
                     _spread([run["writes"] + run["writes_refused"] for run in runs]),
                     _spread([run["writes_refused"] for run in runs])])
    parts = ["### Refusals on a shared Clock", "",
             f"Tight readers: {tight['readers']} threads call getTime() as fast as they can for "
             f"{tight['seconds']:g} s while one more thread changes the clock as fast as it can; "
             f"a new clock per run.", "",
             _table(["change", "runs", "refused reads per run (min / median / max)", "share of reads refused",
                     "changes tried per run", "refused changes per run"], rows), ""]
    rows = [[f"after {pause}", _spread([run["refused_reads"] for run in runs]),
             _spread([run["refused_resets"] for run in runs]), _spread([run["retried_calls"] for run in runs]),
             f"{max(run['most_tries'] for run in runs):,}", _ended([run["threads_ended"] for run in runs], recipe)]
            for pause, runs in recipe["retry"].items()]
    rows.append([WITHOUT_RETRYING, "-", "-", "-", "-", _ended(recipe["threads_ended"], recipe)])
    parts += [f"The refusal recipe: {recipe['readers']} threads of {recipe['reads_per_reader']:,} reads while one "
              f"more starts {recipe['resets']:,} trials (a reset, then a {recipe['trial_pause_s'] * 1e3:g} ms sleep), "
              f"each call tried again after a refusal; {recipe['runs']} runs per row, a new clock per run. "
              "Per run, min / median / max:", "",
              _table(["retry", "refused reads", "refused resets", "calls retried", "most tries of one call (all runs)",
                      "threads ended by a refusal"], rows), ""]
    return parts


def _busy_wake(busy_wake: dict) -> list[str]:
    rows = [[threads, name, str(s["count"]), _us(s["median"]), _round_medians(s), _us(s["p99"]), _us(s["max"])]
            for threads, sleepers in busy_wake["busy"].items() for name, s in sleepers.items()]
    return [f"### {busy_wake['requested_ms']:g} ms sleeps beside busy Python threads (achieved - requested, µs)", "",
            "Other threads count in Python without pause while the sleepers take turns on the main thread in "
            f"{busy_wake['rounds']} rounds; the interpreter's switch interval is "
            f"{busy_wake['switch_interval_s'] * 1e3:g} ms.", "",
            _table(["busy threads", "sleeper", "calls", "median", "rounds' medians", "p99", "max"], rows), ""]


def _gaps(gaps: list[int]) -> str:
    if not gaps:
        return "-"
    low, high = min(gaps), max(gaps)
    return f"{low}" if low == high else f"{low} to {high}"


def _scaling(scaling: dict) -> list[str]:
    readers = scaling["readers"]
    counts = list(next(iter(readers.values())))
    header = ["reader", "1 thread, ns per call"] + [f"{n} threads" for n in counts[1:]] + [
        f"{counts[-1]} threads, ns per call", f"bytes between neighbours ({counts[-1]} threads)"]
    rows = []
    for name, runs in readers.items():
        one = runs[counts[0]]
        row = [name, f"{one['wall_s'] / scaling['calls'] * 1e9:.0f}"]
        row += [f"{runs[n]['wall_ratio']:.2f} ({runs[n]['cpu_ratio']:.2f})" for n in counts[1:]]
        last = runs[counts[-1]]
        rows.append(row + [f"{last['wall_s'] / scaling['calls'] * 1e9:.0f}", _gaps(last["gaps"])])
    return [f"### Clock reads in {', '.join(counts[:-1])} and {counts[-1]} threads", "",
            f"Each thread calls its reader {scaling['calls']:,} times. Per thread count: the wall time over "
            f"one thread's (in brackets, each thread's CPU time over one thread's), taken within each of "
            f"{scaling['rounds']} shuffled rounds, and the median over them. The separate clocks are all made "
            f"by the main thread and chosen to lie next to each other in memory.", "",
            _table(header, rows), ""]


def _per_round(rounds: list[dict], key: str, form: str = "g", scale: float = 1) -> str:
    return ", ".join(f"{r[key] * scale:{form}}" for r in rounds)


def _deadlines(deadlines: dict) -> list[str]:
    seconds = deadlines["seconds"]
    rows = []
    for condition, by_sleeper in deadlines["conditions"].items():
        for name, f in by_sleeper.items():
            rounds = f["rounds"]
            p99s = [r["p99"] for r in rounds]
            rows.append([condition, name, _us(f["p50"]), f"{_us(f['p99'])} ({_us(min(p99s))} to {_us(max(p99s))})",
                         _us(f["p99.9"]), _us(f["max"]), _per_round(rounds, "missed", ".0f", 10 / seconds),
                         _per_round(rounds, "load"), _per_round(rounds, "busy", ".0f", 100)])
    parts = [f"### Deadlines under load: a {1e9 / deadlines['period_ns']:g} Hz loop (lateness past each deadline, µs)",
             "",
             f"{deadlines['rounds']} rounds of a {seconds:g} s window per condition and sleeper; each round runs "
             f"the conditions in turn, the loaded ones beside `{deadlines['stress'] or 'stress-ng'}`; SCHED_FIFO at "
             f"priority {deadlines['fifo_priority']} on the timing thread. The percentiles are over every wake of "
             f"every round (in brackets the rounds' lowest and highest p99); a wake more than "
             f"{deadlines['missed_ns'] / 1e3:g} µs late misses its deadline. Per round: the missed deadlines "
             "per 10 s, the 1-minute load average at the window's end and the share of all processors' time "
             "that was busy during it.", "",
             _table(["condition", "sleeper", "p50", "p99 (rounds)", "p99.9", "max", "missed per 10 s",
                     "load average", "busy, %"], rows), ""]
    limits = deadlines["rt_limits"]
    parts += [f"Real-time throttling: sched_rt_runtime_us {limits['sched_rt_runtime_us']} of sched_rt_period_us "
              f"{limits['sched_rt_period_us']}.", ""]
    parts += [f"Not measured, {condition}: {why}" for condition, why in deadlines["refused"].items()]
    return parts + ([""] if deadlines["refused"] else [])


def _targets(checks: list[dict]) -> list[str]:
    return ["### Targets", "",
            _table(["target", "figure", "met"], [[c["target"], c["figure"], "yes" if c["met"] else "**no**"]
                                                 for c in checks]), ""]


def deadlines_alone(run: dict) -> list[str]:
    """The section of bench/measure_deadlines.py run alone, with its targets."""
    machine = run["machine"]
    return [f"## {machine['python']}", "",
            f"{machine['processor']}, {machine['cores']} cores, Linux {machine['kernel']}; load average "
            f"{', '.join(map(str, machine['load average at start']))} at the start and "
            f"{', '.join(map(str, machine['load average at end']))} at the end.", "",
            *_deadlines(run["deadlines"]), *_targets(run["targets"])]


def _run(report: dict) -> list[str]:
    """One interpreter's section."""
    machine = report["machine"]
    parts = [f"## {machine['python']}", ""]
    parts.append(f"Interpreter lock {'on' if machine['interpreter lock'] else 'off'}; on processors "
                 f"{machine['processors']}; load average "
                 f"{', '.join(map(str, machine['load average at start']))} at the start and "
                 f"{', '.join(map(str, machine['load average at end']))} at the end; "
                 f"the Python benchmarks took {report['python_seconds']:g} s.")
    parts.append("")

    parts.append("### Sleep lateness (achieved - requested, µs)")
    parts.append("")
    rows = []
    for duration, sleepers in report["lateness"].items():
        for name, s in list(sleepers.items()) + [("native floor (C++)", report["native_floor"][duration])]:
            rows.append([duration, name, str(s["count"]), _us(s["min"]), _us(s["median"]), _us(s["p90"]),
                         _us(s["p99"]), _us(s["max"])])
    parts.append(_table(["requested", "sleeper", "calls", "min", "median", "p90", "p99", "max"], rows))
    parts.append("")

    parts.append("### Thread CPU time per call (fraction of the requested time)")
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

    parts += _decomposition(report["decomposition"])
    parts += _side_by_side(report)

    wake = report["wake_cost_ns"]
    parts.append("### A 200-step Python loop right after a sleep, then once more (median µs)")
    parts.append("")
    names = list(next(iter(wake.values())))
    parts.append(_table(["requested"] + names,
                        [[d] + [f"{_us(row[n]['first'])} then {_us(row[n]['again'])}" for n in names]
                         for d, row in wake.items()]))
    parts.append("")

    counting = report["counting"]
    parts.append("### A second thread counting through a 1 s sleep")
    parts.append("")
    parts.append(_table(["first thread sleeps in", "counts reached", "median, share of time.sleep's",
                         "sleep's median lateness, µs"],
                        [[name, ", ".join(f"{c:,}" for c in counts), f"{counting['shares'][name] * 100:.1f} %",
                          _us(counting["lateness_ns"][name])]
                         for name, counts in counting["counts"].items()]))
    parts.append("")
    parts.append(f"Ratio of the medians, tempolith.sleep / time.sleep: {counting['ratio'] * 100:.1f} %")
    parts.append("")

    reads = report["clock_reads"]
    parts.append(f"### Clock reads (ns per call, median of {reads['rounds']} interleaved rounds "
                 f"of {reads['calls_per_round']:,} calls, loop included)")
    parts.append("")
    parts.append(_table(["reader", "median ns", "fastest round ns"],
                        [[name, _ns(ns), _ns(reads["ns_per_call_min"][name])]
                         for name, ns in reads["ns_per_call"].items()]))
    parts.append("")
    spread = reads.get("ratio_range", {})
    parts.append(_table(["ratio", "median of per-round ratios", "lowest to highest round"],
                        [[name, f"{value:.3f}",
                          f"{spread[name][0]:.3f} to {spread[name][1]:.3f}" if name in spread else "-"]
                         for name, value in reads["ratios"].items()]))
    parts.append("")

    parts.append("### Threads reading one Clock (getTime)")
    parts.append("")
    rows = []
    for writer, runs in report["shared_reads"].items():
        for run in runs:
            rows.append([writer, str(run["threads"]), f"{run['reads_per_second']:,.0f}",
                         f"{run['refused_share'] * 100:.3f} % ({run['refused']:,})",
                         f"{run['writes']:,}" if writer != "alone" else "-"])
    parts.append(_table(["writer", "reader threads", "reads/s (all threads)", "reads refused", "writes done"], rows))
    parts.append("")

    parts += _refusals(report["tight_refusals"], report["refusal_recipe"])
    parts += _busy_wake(report["busy_wake"])
    parts += _parallel_sleep(report["parallel_sleep"])
    parts += _rates(report["rates"])
    if report["scaling"] is not None:
        parts += _scaling(report["scaling"])
    parts += _recipe_figures(report["recipe_figures"])
    parts += _instructions(report["instructions"])
    parts += _deadlines(report["deadlines"])
    parts += _targets(report["targets"])
    return parts


def render(report: dict) -> str:
    parts = ["# tempolith benchmark report", ""]
    machine = report["machine"]
    parts.append("Machine: " + "; ".join(f"{key} {value}" for key, value in machine.items()))
    parts.append("")
    parts.append("Interpreters: " + "; ".join(run["machine"]["python"] for run in report["runs"]))
    parts.append("")
    for run in report["runs"]:
        parts += _run(run)

    parts.append("## Native costs (Google Benchmark)")
    parts.append("")
    parts.append(_table(["benchmark", "real ns", "CPU ns"],
                        [[b["name"], f"{b['real_time']:.2f}", f"{b['cpu_time']:.2f}"] for b in report["native"]]))
    parts.append("")
    return "\n".join(parts)
