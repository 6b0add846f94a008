"""The lateness plot: one box per sleeper and requested duration, log scale."""

from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

FLOOR_NS = 10.0  # log scale: lateness below 10 ns is drawn at 10 ns
COLOURS = ["tab:blue", "tab:orange", "tab:green", "tab:red", "tab:gray"]


def draw(samples: dict, floor: dict, path: Path, title: str) -> None:
    durations = list(samples)
    names = list(next(iter(samples.values()))) + ["native floor (C++)"]
    width = 0.8 / len(names)
    figure, axes = plt.subplots(figsize=(12, 6.5))
    for index, name in enumerate(names):
        data = [
            [max(FLOOR_NS, float(v)) for v in (floor[d] if name == "native floor (C++)" else samples[d][name])]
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
    axes.set_ylabel("lateness, achieved − requested (ns, log scale)")
    axes.set_title(title)
    axes.grid(axis="y", which="both", alpha=0.3)
    axes.legend(loc="upper left")
    axes.text(0.99, 0.01, f"boxes: quartiles; whiskers: p1–p99; values below {FLOOR_NS:g} ns drawn at {FLOOR_NS:g} ns",
              transform=axes.transAxes, ha="right", va="bottom", fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
