"""The benchmark report's pure pieces: the decomposition's parts from the
probe's readings, the spread over rounds and the report lines that show
it, callgrind's counts, the processor ranges and the plots' titles. No
timing is measured here."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))

import count_instructions  # noqa: E402
import machine  # noqa: E402
import report_markdown  # noqa: E402
from measure_decomposition import COMPONENTS, components  # noqa: E402
from stats import spread_over_rounds, summary  # noqa: E402


@pytest.mark.parametrize(
    ("before", "readings", "after", "requested", "expected"),
    [
        # wait start 1000, ending reading 1000 + 500 + 30, returned 40 later,
        # lock back 200 later, the caller's reading 300 after that.
        (900, (1000, 1530, 1570, 1770), 2070, 500,
         {"call and release": 100, "wait end": 30, "leaving the wait": 40, "re-acquisition": 200,
          "return into Python": 300, "total": 670}),
        # Every step at once: all parts zero.
        (0, (0, 10, 10, 10), 10, 10, dict.fromkeys(COMPONENTS + ("total",), 0)),
    ],
)
def test_components_split_the_lateness(before, readings, after, requested, expected):
    parts = components(before, readings, after, requested)
    assert parts == expected
    assert sum(parts[name] for name in COMPONENTS) == parts["total"]


def test_spread_over_rounds_keeps_every_sample_and_the_rounds_medians():
    spread = spread_over_rounds([[5, 1, 3], [10, 20, 30], [7]])
    assert (spread["count"], spread["min"], spread["max"]) == (7, 1, 30)
    assert (spread["round median min"], spread["round median max"]) == (3, 20)


def test_per_call_takes_the_difference_of_the_two_regions():
    # 100 calls of 7 instructions and 50 for the region's edges, then 200.
    assert count_instructions.per_call(50 + 700, 50 + 1400, 100) == 7


@pytest.mark.parametrize(
    ("dump", "expected"),
    [("events: Ir\nsummary: 123456\n", 123456), ("events: Ir\ntotals: 42\nfl=x\n", 42)],
)
def test_instructions_are_read_from_the_dump(dump, expected):
    assert count_instructions.instructions_in(dump) == expected


def test_a_dump_without_a_summary_is_refused():
    with pytest.raises(ValueError, match="summary"):
        count_instructions.instructions_in("events: Ir\nfn=main\n1 5\n")


@pytest.mark.parametrize(
    ("cpus", "expected"),
    [({11, 12, 13, 14}, "11-14"), ({0}, "0"), ({0, 2, 3, 5, 11, 12}, "0,2-3,5,11-12"), ({3, 1, 2}, "1-3")],
)
def test_processors_are_written_as_ranges(cpus, expected):
    assert machine.as_ranges(cpus) == expected


def test_plots_are_in_microseconds():
    # matplotlib loads only on the interpreter with the lock.
    report_plot = pytest.importorskip("report_plot", exc_type=ImportError)
    assert report_plot.in_us(2500) == 2.5
    # Below the log scale's floor, drawn at the floor.
    assert report_plot.in_us(0) == report_plot.FLOOR_US


# Three rounds whose medians are 3, 20 and 7 µs: the lowest and highest are
# 3 and 20, while the median of all seven samples is 7 µs.
ROUNDS_NS = [[5000, 1000, 3000], [10000, 20000, 30000], [7000]]
ROUND_MEDIANS = "3.00 to 20.00"


def table_rows(section: list[str]) -> list[dict[str, str]]:
    """The rows of the Markdown table in a section, by column name."""
    table = [line for line in "\n".join(section).splitlines() if line.startswith("|")]
    header = [cell.strip() for cell in table[0].strip("|").split("|")]
    return [dict(zip(header, (cell.strip() for cell in line.strip("|").split("|")), strict=True))
            for line in table[2:]]


def test_rates_give_each_figure_with_the_rounds_lowest_and_highest():
    rates = {"seconds": 3.0, "threads": 4, "rounds": 3, "rates": {"1 kHz": {"tempolith.sleep": {
        "thread_cpu": summary([0.02, 0.01, 0.03]),
        "lateness": spread_over_rounds(ROUNDS_NS),
        "process_cpu": summary([0.10, 0.12, 0.08]),
    }}}}
    (row,) = table_rows(report_markdown._rates(rates))
    assert row["one loop: thread CPU"] == "2.0 % (1.0 to 3.0)"
    assert row["lateness median / p99, µs"] == "7.00 / 30"
    assert row["rounds' medians, µs"] == ROUND_MEDIANS
    assert row["4 loops: process CPU"] == "10 % (8 to 12)"


@pytest.mark.parametrize(
    ("section", "figures"),
    [
        (report_markdown._parallel_sleep,
         {"threads": 8, "requested_ms": 1.0, "rounds": 3,
          "lateness": {"tempolith.sleep": spread_over_rounds(ROUNDS_NS)}}),
        (report_markdown._busy_wake,
         {"requested_ms": 1.0, "switch_interval_s": 0.005, "rounds": 3,
          "busy": {"1": {"tempolith.sleep": spread_over_rounds(ROUNDS_NS)}}}),
    ],
)
def test_sleeps_in_rounds_show_the_rounds_medians_beside_the_median(section, figures):
    (row,) = table_rows(section(figures))
    assert (row["median"], row["rounds' medians"]) == ("7.00", ROUND_MEDIANS)


def test_side_by_side_shows_the_rounds_medians_of_each_duration():
    lateness = {"tempolith.sleep": spread_over_rounds(ROUNDS_NS)}
    one_ms_later = {"tempolith.sleep": spread_over_rounds([[ns + 1000 for ns in r] for r in ROUNDS_NS])}
    report = {
        "lateness": {"1 ms": lateness, "10 ms": one_ms_later},
        "cpu_cost": dict.fromkeys(("1 ms", "10 ms"), {"tempolith.sleep": {"median": 0.01}}),
        "counting": {"shares": {"tempolith.sleep": 0.9}, "lateness_ns": {"tempolith.sleep": 5000}},
    }
    (row,) = table_rows(report_markdown._side_by_side(report))
    assert row["1 ms rounds' medians, µs"] == ROUND_MEDIANS
    assert row["10 ms rounds' medians, µs"] == "4.00 to 21.00"


def test_plot_titles_name_the_processors_used_not_the_cores():
    description = {"processor": "AMD EPYC", "cores": 15, "processors": "11-14"}
    assert machine.where(description) == "AMD EPYC, processors 11-14"
