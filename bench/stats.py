"""Order statistics of a list of samples."""


def percentile(ordered: list[float], fraction: float) -> float:
    """The nearest-rank percentile of an ascending list."""
    index = min(len(ordered) - 1, max(0, int(round(fraction * len(ordered) + 0.5)) - 1))
    return ordered[index]


def summary(samples: list[float]) -> dict[str, float]:
    ordered = sorted(samples)
    return {
        "count": len(ordered),
        "min": ordered[0],
        "median": percentile(ordered, 0.5),
        "p90": percentile(ordered, 0.9),
        "p99": percentile(ordered, 0.99),
        "max": ordered[-1],
    }


def median(values: list[float]) -> float:
    return percentile(sorted(values), 0.5)


def spread_over_rounds(rounds: list[list[float]]) -> dict[str, float]:
    """The summary of every round's samples together, with the lowest and
    the highest of the rounds' own medians."""
    medians = [percentile(sorted(samples), 0.5) for samples in rounds if samples]
    return summary([value for samples in rounds for value in samples]) | {
        "round median min": min(medians), "round median max": max(medians)}
