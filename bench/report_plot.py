"""The lateness plot: one box per sleeper and requested duration, log scale;
below it, where tempolith.sleep's lateness arises, per requested duration.
Also the scaling plot and the deadlines plot, which alone draws the runs of
bench/measure_deadlines.py:

usage: report_plot.py OUT_PNG RUN_JSON..."""

import json
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter  # noqa: E402

from machine import where  # noqa: E402
from measure_decomposition import COMPONENTS  # noqa: E402

FLOOR_US = 0.01  # log scale: lateness below 0.01 µs (10 ns) is drawn at 0.01 µs
COLOURS = ["tab:blue", "tab:orange", "tab:green", "tab:red", "tab:brown", "tab:gray"]
COMPONENT_COLOURS = ["tab:olive", "tab:gray", "tab:pink", "tab:purple", "tab:cyan"]


# Log-scale ticks as plain numbers (0.1, 1, 10, 1000) rather than powers of ten.
PLAIN_TICKS = FuncFormatter(lambda value, _: f"{value:g}")


def in_us(ns: float) -> float:
    """Nanoseconds in µs, the tables' unit, raised to the log scale's floor."""
    return max(FLOOR_US, ns / 1e3)


def draw(samples: dict, floor: dict, decomposition: dict, path: Path, title: str) -> None:
    figure = plt.figure(figsize=(12, 11))
    grid = figure.add_gridspec(2, 2, height_ratios=(6.5, 4.5))
    _draw_lateness(figure.add_subplot(grid[0, :]), samples, floor, title)
    _draw_medians(figure.add_subplot(grid[1, 0]), decomposition)
    _draw_p99s(figure.add_subplot(grid[1, 1]), decomposition)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def _draw_lateness(axes, samples: dict, floor: dict, title: str) -> None:
    durations = list(samples)
    names = list(next(iter(samples.values()))) + ["native floor (C++)"]
    width = 0.8 / len(names)
    for index, name in enumerate(names):
        data = [
            [in_us(v) for v in (floor[d] if name == "native floor (C++)" else samples[d][name])]
            for d in durations
        ]
        positions = [i + (index - (len(names) - 1) / 2) * width for i in range(len(durations))]
        boxes = axes.boxplot(data, positions=positions, widths=width * 0.85, whis=(1, 99), patch_artist=True,
                             showfliers=True, flierprops={"markersize": 2, "alpha": 0.4},
                             medianprops={"color": "black"})
        for box in boxes["boxes"]:
            box.set_facecolor(COLOURS[index % len(COLOURS)])
            box.set_alpha(0.75)
        axes.plot([], [], color=COLOURS[index % len(COLOURS)], linewidth=8, label=name)
    axes.set_yscale("log")
    axes.set_xticks(range(len(durations)), [f"requested {d}" for d in durations])
    axes.yaxis.set_major_formatter(PLAIN_TICKS)
    axes.set_ylabel("lateness, achieved − requested (µs, log scale)")
    axes.set_title(title)
    axes.grid(axis="y", which="both", alpha=0.3)
    axes.legend(loc="upper left")
    axes.text(0.99, 0.01, f"boxes: quartiles; whiskers: p1–p99; values below {FLOOR_US:g} µs drawn there",
              transform=axes.transAxes, ha="right", va="bottom", fontsize=8)


def _draw_medians(axes, decomposition: dict) -> None:
    """One bar per requested duration, stacked from the component medians as
    shares of their sum (the sums differ a hundredfold between durations),
    with each segment's and the sum's microseconds written on."""
    durations = list(decomposition)
    sums = [sum(decomposition[d][name]["median"] for name in COMPONENTS) for d in durations]
    base = [0.0] * len(durations)
    for name, colour in zip(COMPONENTS, COMPONENT_COLOURS):
        medians = [decomposition[d][name]["median"] for d in durations]
        shares = [100 * m / total if total else 0.0 for m, total in zip(medians, sums)]
        axes.bar(range(len(durations)), shares, bottom=base, width=0.55, color=colour, label=name)
        for position, (bottom, share, ns) in enumerate(zip(base, shares, medians)):
            if share >= 6:
                axes.text(position, bottom + share / 2, f"{ns / 1e3:.2f}", ha="center", va="center", fontsize=8)
        base = [b + h for b, h in zip(base, shares)]
    alongside = [decomposition[d]["tempolith.sleep"]["median"] for d in durations]
    labels = [
        f"{d}\nsum {total / 1e3:.2f} µs\n(sleep {ours / 1e3:.2f} µs)"
        for d, total, ours in zip(durations, sums, alongside)
    ]
    axes.set_xticks(range(len(durations)), labels, fontsize=8)
    axes.set_xlabel("requested", fontsize=8)
    axes.set_ylim(0, 100)
    axes.set_ylabel("share of the summed medians, % (segments in µs)")
    axes.set_title("Where tempolith.sleep's lateness arises: component medians")
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.3), ncol=3, fontsize=8)


def _draw_p99s(axes, decomposition: dict) -> None:
    """The p99 of each component, side by side (p99s do not add up)."""
    durations = list(decomposition)
    width = 0.8 / len(COMPONENTS)
    for index, (name, colour) in enumerate(zip(COMPONENTS, COMPONENT_COLOURS)):
        positions = [i + (index - (len(COMPONENTS) - 1) / 2) * width for i in range(len(durations))]
        axes.bar(positions, [in_us(decomposition[d][name]["p99"]) for d in durations], width=width * 0.9,
                 color=colour, label=name)
    axes.set_yscale("log")
    axes.set_xticks(range(len(durations)), durations, fontsize=8)
    axes.set_xlabel("requested", fontsize=8)
    axes.yaxis.set_major_formatter(PLAIN_TICKS)
    axes.set_ylabel("p99, µs (log scale)")
    axes.set_title("The same components: p99 of each")
    axes.grid(axis="y", which="both", alpha=0.3)
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.3), ncol=3, fontsize=8)


def draw_scaling(scaling: dict, path: Path, title: str) -> None:
    """Per reader, the wall time of n threads over one thread's against n;
    a flat line is perfect scaling, a line along n is none at all."""
    readers = scaling["readers"]
    counts = [int(n) for n in next(iter(readers.values()))]
    figure, axes = plt.subplots(figsize=(9, 6))
    axes.plot(counts, counts, color="lightgray", linestyle=":", label="none: n threads take n times as long")
    for index, (name, runs) in enumerate(readers.items()):
        axes.plot(counts, [runs[str(n)]["wall_ratio"] for n in counts], marker="o",
                  color=f"C{index}", label=name)
    axes.set_xscale("log", base=2)
    axes.set_yscale("log", base=2)
    axes.set_xticks(counts, [str(n) for n in counts])
    top = max(max(runs[str(n)]["wall_ratio"] for n in counts) for runs in readers.values())
    ticks = [t for t in (1, 1.25, 1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32) if t <= max(top, counts[-1]) * 1.1]
    axes.set_yticks(ticks, [f"{t:g}" for t in ticks])
    axes.minorticks_off()
    axes.set_xlabel("threads, each calling its reader the same number of times")
    axes.set_ylabel("wall time over one thread's (log scale)")
    axes.set_title(title)
    axes.grid(which="both", alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def draw_deadlines(runs: dict[str, dict], path: Path, title: str) -> None:
    """A panel per interpreter (runs: {label: the run's "deadlines"}): per
    condition a bar per sleeper up to its p99, a whisker from the rounds'
    lowest to their highest p99, and a dash at its p99.9, in µs on a log
    scale, beside the line past which a wake misses its deadline."""
    figure, panels = plt.subplots(len(runs), 1, figsize=(12, 4.8 * len(runs)), squeeze=False)
    for axes, (label, deadlines) in zip(panels[:, 0], runs.items()):
        conditions = deadlines["conditions"]
        names = list(next(iter(conditions.values())))
        width = 0.8 / len(names)
        for index, name in enumerate(names):
            colour = COLOURS[index % len(COLOURS)]
            for position, condition in enumerate(conditions):
                f = conditions[condition][name]
                x = position + (index - (len(names) - 1) / 2) * width
                p99s = [r["p99"] / 1e3 for r in f["rounds"]]
                p99 = f["p99"] / 1e3
                axes.bar(x, p99, width=width * 0.9, color=colour, alpha=0.8, label=name if position == 0 else None)
                # The rounds' own p99s, which need not hold the p99 of all of them.
                low, high = min(p99s), max(p99s)
                axes.errorbar(x, (low + high) / 2, yerr=(high - low) / 2, fmt="none", capsize=3, ecolor="black")
                axes.plot([x - width * 0.4, x + width * 0.4], [f["p99.9"] / 1e3] * 2, color="black", linewidth=2)
                axes.text(x + width * 0.45, p99, f"{p99:.0f}", ha="right", va="bottom", fontsize=7)
        axes.axhline(deadlines["missed_ns"] / 1e3, color="tab:red", linestyle=":", linewidth=1,
                     label=f"{deadlines['missed_ns'] / 1e3:g} µs: a deadline missed")
        axes.plot([], [], color="black", linewidth=2, label="p99.9")
        axes.set_yscale("log")
        # Room above the bars for the legend.
        axes.set_ylim(top=axes.get_ylim()[1] * 8)
        axes.set_axisbelow(True)
        axes.set_xticks(range(len(conditions)), list(conditions))
        axes.yaxis.set_major_formatter(PLAIN_TICKS)
        axes.set_ylabel("lateness past the deadline (µs, log scale)")
        axes.set_title(label)
        axes.grid(axis="y", which="both", alpha=0.3)
        axes.legend(loc="upper center", ncol=len(names) + 2, fontsize=8)
        refused = "; ".join(f"{c}: {why}" for c, why in deadlines["refused"].items())
        axes.set_xlabel(f"bars: p99 over all {deadlines['rounds']} rounds of {deadlines['seconds']:g} s, whiskers: "
                        f"the rounds' lowest and highest p99" + (f"\nnot measured, {refused}" if refused else ""),
                        fontsize=8)
    figure.suptitle(title)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def interpreter(run: dict) -> str:
    return run["machine"]["python"]


def main() -> int:
    out = Path(sys.argv[1])
    runs = [json.loads(Path(path).read_text()) for path in sys.argv[2:]]
    machine = runs[0]["machine"]
    draw_deadlines({interpreter(run): run["deadlines"] for run in runs}, out,
                   f"A 1 kHz loop's lateness per condition ({where(machine)})")
    print(f"written: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
