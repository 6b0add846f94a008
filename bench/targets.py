"""The figures the benchmark must show, checked against one run's results."""

LONG_DURATIONS = ("1 ms", "10 ms", "100 ms")
CPU_DURATIONS = ("10 ms", "100 ms")
# Readers of their own clocks, whose scaling must keep up with time.monotonic's.
SEPARATE_CLOCKS = ("Clock, one per thread", "Python subclass of Clock, one per thread",
                   "MonotonicClock, one per thread")
SCALING_MARGIN = 1.25


def check(report: dict) -> list[dict]:
    lateness = report["lateness"]
    floor = report["native_floor"]
    cpu = report["cpu_cost"]
    checks = []

    def add(target: str, figure: str, met: bool) -> None:
        checks.append({"target": target, "figure": figure, "met": bool(met)})

    for duration, sleepers in lateness.items():
        ours = sleepers["tempolith.sleep"]
        add(f"tempolith.sleep median lateness <= 1 us at {duration}", f"{ours['median'] / 1e3:.2f} us",
            ours["median"] <= 1000)
        if duration in LONG_DURATIONS:
            theirs = sleepers["time.sleep"]["median"]
            add(f"tempolith.sleep median <= 0.1 x time.sleep median at {duration}",
                f"{ours['median'] / 1e3:.2f} us vs {theirs / 1e3:.2f} us ({ours['median'] / theirs:.3f} x)",
                ours["median"] <= 0.1 * theirs)
        add(f"tempolith.sleep p99 <= 2 x native floor p99 at {duration}",
            f"{ours['p99'] / 1e3:.2f} us vs {floor[duration]['p99'] / 1e3:.2f} us",
            ours["p99"] <= 2 * floor[duration]["p99"])
        add(f"tempolith.sleep never early at {duration}", f"minimum {ours['min']} ns", ours["min"] >= 0)
    for duration in CPU_DURATIONS:
        share = cpu[duration]["tempolith.sleep"]["median"]
        add(f"tempolith.sleep CPU time <= 5% of {duration}", f"{share * 100:.2f} %", share <= 0.05)
    ratio = report["counting"]["ratio"]
    add("second thread counts >= 80% of its time.sleep count", f"{ratio * 100:.1f} %", ratio >= 0.8)
    ratios = report["clock_reads"]["ratios"]
    perf = ratios["getTime() / time.perf_counter()"]
    add("getTime() <= 1.3 x time.perf_counter()", f"{perf:.2f} x", perf <= 1.3)
    python = ratios["getTime() / Python getTime()"]
    add("getTime() <= 0.6 x pure-Python getTime()", f"{python:.2f} x", python <= 0.6)
    parallel = report["parallel_sleep"]
    ours = parallel["lateness"]["tempolith.sleep"]
    add(f"tempolith.sleep never early in {parallel['threads']} threads at once", f"minimum {ours['min']} ns",
        ours["min"] >= 0)
    if report["scaling"] is not None:
        readers = report["scaling"]["readers"]
        for threads in ("2", "4", "8"):
            baseline = readers["time.monotonic"][threads]["wall_ratio"]
            for reader in SEPARATE_CLOCKS:
                ratio = readers[reader][threads]["wall_ratio"]
                add(f"{reader}, {threads} threads: wall time over one thread's <= {SCALING_MARGIN} x time.monotonic's",
                    f"{ratio:.2f} vs {baseline:.2f} ({ratio / baseline:.2f} x)", ratio <= SCALING_MARGIN * baseline)
    return checks
