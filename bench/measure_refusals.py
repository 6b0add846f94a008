"""Refusals on one Clock that threads share while one of them changes it.

Tight readers: READERS threads read as fast as they can for
TIGHT_SECONDS while one more thread resets (or adds to) the clock as fast
as it can, TIGHT_RUNS times per change.

The refusal recipe: the pattern that the README offers for a shared Clock,
four threads of 20,000 reads while a fifth starts 200 trials (a reset,
then a 0.1 ms sleep), each call tried again after a refusal, in a pool
whose futures give back what a thread raised. Per run it counts the
refusals met and the tries of the call that needed most; the same run
without retrying counts the threads that a refusal ended."""

import concurrent.futures
import os
import time
from collections.abc import Callable

from measure_threads import read_in_threads
from progress import Progress

TIGHT_SECONDS = 0.5
TIGHT_RUNS = 5
READERS = 4

RECIPE_RUNS = 10
RECIPE_READS = 20_000
RECIPE_RESETS = 200
RECIPE_TRIAL_PAUSE = 0.0001
REFUSALS = ("Already borrowed", "Already mutably borrowed")
TRIES = 1000
# What a retry does before it tries again: give the processor up, or sleep
# a little, so that the call it met can end.
RETRY_PAUSES: dict[str, Callable[[], None]] = {
    "os.sched_yield()": os.sched_yield,
    "time.sleep(0.0001)": lambda: time.sleep(0.0001),
}
WITHOUT_RETRYING = "none (without retrying)"


class Retrying:
    """The recipe's retry, counting: every refusal met (by its message) and,
    for each call that was refused, the tries it took."""

    def __init__(self, pause: Callable[[], None]) -> None:
        self._pause = pause
        self.refused: list[str] = []
        self.tries_of_retried_calls: list[int] = []

    def __call__(self, call: Callable, *args: object) -> object:
        for tries in range(1, TRIES):
            try:
                result = call(*args)
            except RuntimeError as error:
                if str(error) not in REFUSALS:
                    raise
                self.refused.append(str(error))
                self._pause()
            else:
                if tries > 1:
                    self.tries_of_retried_calls.append(tries)
                return result
        self.tries_of_retried_calls.append(TRIES)
        return call(*args)  # a refusal here ends the thread, and the run counts it


def _recipe_run(tempolith, read: Callable[[], object], reset: Callable[[], object]) -> list[BaseException | None]:
    """One run of the recipe's experiment: what each of its five threads raised."""

    def reader() -> None:
        for _ in range(RECIPE_READS):
            read()

    def trials() -> None:
        for _ in range(RECIPE_RESETS):
            reset()
            tempolith.sleep(RECIPE_TRIAL_PAUSE)

    with concurrent.futures.ThreadPoolExecutor(READERS + 1) as pool:
        futures = [pool.submit(reader) for _ in range(READERS)] + [pool.submit(trials)]
        return [future.exception() for future in futures]


def _is_refusal(error: BaseException | None) -> bool:
    return isinstance(error, RuntimeError) and str(error) in REFUSALS


def _unexpected(errors: list[BaseException | None]) -> None:
    """Raises what a thread raised that is not a refusal: then the run's
    figures would not mean what they say."""
    for error in errors:
        if error is not None and not _is_refusal(error):
            raise error


def measure_recipe(tempolith, progress: Progress) -> dict:
    """{"runs", "readers", "reads_per_reader", "resets", "trial_pause_s",
    "retry": {pause: [{"refused_reads", "refused_resets", "retried_calls",
    "most_tries", "threads_ended"} per run]}, "threads_ended": [per run,
    without retrying]}"""
    retry: dict[str, list[dict]] = {}
    for pause_name, pause in RETRY_PAUSES.items():
        retry[pause_name] = []
        for run in range(RECIPE_RUNS):
            progress.show("the refusal recipe on a shared Clock", f"retry after {pause_name}, run {run + 1}")
            clock = tempolith.Clock()
            retrying = Retrying(pause)
            errors = _recipe_run(tempolith, lambda: retrying(clock.getTime), lambda: retrying(clock.reset))
            _unexpected(errors)
            tries = retrying.tries_of_retried_calls
            retry[pause_name].append({
                "refused_reads": retrying.refused.count("Already mutably borrowed"),
                "refused_resets": retrying.refused.count("Already borrowed"),
                "retried_calls": len(tries),
                "most_tries": max(tries, default=1),
                "threads_ended": sum(map(_is_refusal, errors)),
            })
    threads_ended = []
    for run in range(RECIPE_RUNS):
        progress.show("the refusal recipe on a shared Clock", f"{WITHOUT_RETRYING}, run {run + 1}")
        clock = tempolith.Clock()
        errors = _recipe_run(tempolith, clock.getTime, clock.reset)
        _unexpected(errors)
        threads_ended.append(sum(map(_is_refusal, errors)))
    return {"runs": RECIPE_RUNS, "readers": READERS, "reads_per_reader": RECIPE_READS, "resets": RECIPE_RESETS,
            "trial_pause_s": RECIPE_TRIAL_PAUSE, "retry": retry, "threads_ended": threads_ended}


def measure_tight_refusals(tempolith, progress: Progress) -> dict:
    """{"seconds", "readers", "writers": {change: [read_in_threads' figures
    per run]}}; a new clock per run."""
    writers: dict[str, list[dict]] = {}
    for change in ("reset()", "add(0.0)"):
        writers[change] = []
        for run in range(TIGHT_RUNS):
            progress.show("tight readers of a shared Clock", f"{change}, run {run + 1}/{TIGHT_RUNS}")
            clock = tempolith.Clock()
            write = clock.reset if change == "reset()" else lambda: clock.add(0.0)
            writers[change].append(read_in_threads(clock, READERS, write, TIGHT_SECONDS))
    return {"seconds": TIGHT_SECONDS, "readers": READERS, "writers": writers}
