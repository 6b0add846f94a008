"""The figures the benchmark must show, checked against one run's results."""

from measure_deadlines import FIFO, FIFO_LOCKED, IDLE, LOADED

LONG_DURATIONS = ("1 ms", "10 ms", "100 ms")
CPU_DURATIONS = ("10 ms", "100 ms")
# Readers of their own clocks, whose scaling must keep up with time.monotonic's.
SEPARATE_CLOCKS = ("Clock, one per thread", "Python subclass of Clock, one per thread",
                   "MonotonicClock, one per thread")
SCALING_MARGIN = 1.25
FIFO_SHARE = 0.1  # SCHED_FIFO under load: p99 at most a tenth of the p99 without it


def _check(target: str, figure: str, met: bool) -> dict:
    return {"target": target, "figure": figure, "met": bool(met)}


def check(report: dict) -> list[dict]:
    lateness = report["lateness"]
    floor = report["native_floor"]
    cpu = report["cpu_cost"]
    checks = []

    def add(target: str, figure: str, met: bool) -> None:
        checks.append(_check(target, figure, met))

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
    return checks + check_deadlines(report["deadlines"])


def _us(ns: float) -> str:
    return f"{ns / 1e3:.1f} us"


def _beside(figures: dict, seconds: float) -> str:
    """What stands beside a p99: the rounds' spread, p99.9, max, the missed
    deadlines per 10 s and the load in each round."""
    rounds = figures["rounds"]
    p99s = [r["p99"] for r in rounds]
    missed = ", ".join(f"{r['missed'] * 10 / seconds:.0f}" for r in rounds)
    loads = ", ".join(f"{r['load']:g}" for r in rounds)
    return (f"rounds {_us(min(p99s))} to {_us(max(p99s))}; p99.9 {_us(figures['p99.9'])}, max {_us(figures['max'])}, "
            f"missed per 10 s {missed}; load {loads}")


def check_deadlines(deadlines: dict) -> list[dict]:
    """Under stress-ng on every processor, the loop at SCHED_FIFO (without
    and with mlockall) against the same loop without it and against the
    idle machine, per sleeper; a condition that could not run fails with
    its reason."""
    conditions, seconds = deadlines["conditions"], deadlines["seconds"]
    checks = []
    for condition in (FIFO, FIFO_LOCKED):
        for name, idle in conditions.get(IDLE, {}).items():
            target = f"{name}, {condition}: p99 <= {FIFO_SHARE:g} x {LOADED} p99 and <= {IDLE} p99"
            if condition not in conditions or LOADED not in conditions:
                why = deadlines["refused"].get(condition) or deadlines["refused"].get(LOADED, "not measured")
                checks.append(_check(target, f"not measured: {why}", False))
                continue
            fifo, loaded = conditions[condition][name], conditions[LOADED][name]
            loads = ", ".join(f"{r['load']:g}" for r in idle["rounds"])
            figure = (f"{_us(fifo['p99'])} vs {_us(loaded['p99'])} without SCHED_FIFO "
                      f"({fifo['p99'] / loaded['p99']:.3f} x) and {_us(idle['p99'])} idle (load {loads}); "
                      f"with SCHED_FIFO: {_beside(fifo, seconds)}")
            checks.append(_check(target, figure,
                                 fifo["p99"] <= FIFO_SHARE * loaded["p99"] and fifo["p99"] <= idle["p99"]))
    return checks
