"""The benchmark report's pure pieces: the decomposition's parts from the
probe's readings, the spread over rounds, callgrind's counts and the
processor ranges. No timing is measured here."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))

import count_instructions  # noqa: E402
import machine  # noqa: E402
from measure_decomposition import COMPONENTS, components  # noqa: E402
from stats import spread_over_rounds  # noqa: E402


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
