"""Seeded plans of the randomized run. Each stream of steps (a thread, the
timer signal's handler, the leak rounds) draws from a random generator of
its own, seeded by the run's seed and the stream's name, and no choice
depends on an outcome: a seed gives every stream's steps again, so a trace
can be rebuilt after the run, even after a crash. Nothing here imports
tempolith."""

import itertools
import random
from dataclasses import dataclass

from random_arguments import BOOL_ARGUMENTS, FLOAT_ARGUMENTS, SHAPES
from random_operations import CONSTRUCTION_SHAPES, HOLD_FLAVOURS, OPERATIONS


class Step:
    __slots__ = ("index", "operation", "choices")

    def __init__(self, index, operation, choices):
        self.index = index
        self.operation = operation
        self.choices = choices

    def __getitem__(self, key):
        return self.choices[key]

    def __str__(self):
        choices = ", ".join(f"{name}={value!r}" for name, value in self.choices.items())
        return f"#{self.index} {self.operation}({choices})"


@dataclass(frozen=True)
class Profile:
    """Which operations a stream draws, how often, and from which values."""

    weights: dict
    floats: tuple
    bools: tuple
    sleeps: tuple
    shapes: tuple
    construction_shapes: tuple
    kinds: tuple
    hold_flavours: tuple
    tracked_reads: bool
    plain: bool = False

    def shape(self, rng):
        return rng.choices(self.shapes, [SHAPES[name][0] for name in self.shapes])[0]

    def construction_shape(self, rng):
        return self.construction_shapes[0] if rng.random() < 0.7 else rng.choice(self.construction_shapes)


def names(table, keep=lambda tags: True):
    return tuple(name for name, argument in table.items() if keep(argument.tags))


THREAD_WEIGHTS = {
    "construct": 5, "getTime": 10, "getLastResetTime": 4, "read field": 6, "write field": 1,
    "instance attribute": 2, "reset": 6, "add": 8, "addTime": 8, "through the class": 3,
    "foreign receiver": 1, "sleep": 8, "collect garbage": 0.3, "reimport": 0.3, "module attributes": 0.5,
    "shared change": 8, "shared read": 8, "shared MonotonicClock": 4, "anything on a shared clock": 6,
}
SHARED_OPERATIONS = {"shared change", "shared read", "shared MonotonicClock", "anything on a shared clock"}
ALL_KINDS = ("MonotonicClock", "Clock", "SubMonotonic", "SubClockSlots", "SubClockDict", "SubClockNew",
             "SubClockInit")

# The threads: everything.
THREAD = Profile(
    weights=THREAD_WEIGHTS,
    floats=names(FLOAT_ARGUMENTS),
    bools=names(BOOL_ARGUMENTS),
    sleeps=names(FLOAT_ARGUMENTS, lambda tags: "sleep" in tags),
    shapes=tuple(SHAPES),
    construction_shapes=tuple(CONSTRUCTION_SHAPES),
    kinds=ALL_KINDS,
    hold_flavours=tuple(HOLD_FLAVOURS),
    tracked_reads=True,
)


def without(tags):
    return lambda argument_tags: not argument_tags & tags


# The timer signal's handler runs between two bytecodes of the main
# thread, wherever that is: it starts no threads, writes no resumed
# failure (which would print into the middle of the main thread's), calls
# no unraisable hook (whose count is the main thread's), takes no lock that
# the main thread may hold, and imports nothing.
SIGNAL_UNSAFE = {"thread", "resumes"}
SIGNAL = Profile(
    weights={name: weight for name, weight in THREAD_WEIGHTS.items() if name != "reimport"},
    floats=names(FLOAT_ARGUMENTS, without(SIGNAL_UNSAFE)),
    bools=names(BOOL_ARGUMENTS, without(SIGNAL_UNSAFE)),
    sleeps=names(FLOAT_ARGUMENTS, lambda tags: "sleep" in tags and not tags & SIGNAL_UNSAFE),
    shapes=tuple(name for name in SHAPES if name != "unprintable keyword"),
    construction_shapes=tuple(name for name in CONSTRUCTION_SHAPES if name != "unprintable keyword"),
    kinds=ALL_KINDS,
    hold_flavours=("plain",),
    tracked_reads=False,
)

# The leak rounds: one thread, the same steps each round, no shared clocks,
# and no re-import, whose caches in the interpreter settle only over many
# imports (leak_check.py counts re-imports by themselves).
LEAK_UNSAFE = {"new numpy object"}
LEAK = Profile(
    weights={name: weight for name, weight in THREAD_WEIGHTS.items()
             if name not in SHARED_OPERATIONS and name != "reimport"},
    floats=names(FLOAT_ARGUMENTS, without(LEAK_UNSAFE)),
    bools=names(BOOL_ARGUMENTS, without(LEAK_UNSAFE)),
    sleeps=names(FLOAT_ARGUMENTS, lambda tags: "sleep" in tags and not tags & LEAK_UNSAFE),
    shapes=THREAD.shapes,
    construction_shapes=THREAD.construction_shapes,
    kinds=ALL_KINDS,
    hold_flavours=("plain",),
    tracked_reads=False,
)

# The model check alone: plain values on private clocks.
MODEL = Profile(
    weights={"construct": 1, "getTime": 4, "getLastResetTime": 2, "read field": 3, "reset": 2, "add": 4,
             "addTime": 4},
    floats=names(FLOAT_ARGUMENTS, lambda tags: "plain" in tags),
    bools=names(BOOL_ARGUMENTS, lambda tags: "plain" in tags),
    sleeps=(),
    shapes=("positional", "keyword"),
    construction_shapes=("no arguments",),
    kinds=("MonotonicClock", "Clock"),
    hold_flavours=("plain",),
    tracked_reads=False,
    plain=True,
)


def profile_of(stream):
    """The profile of a stream, by its name."""
    return {"signal": SIGNAL, "leak": LEAK, "model": MODEL}.get(stream, THREAD)


def steps(seed, stream):
    """The stream's steps, without end."""
    profile = profile_of(stream)
    rng = random.Random(f"{seed}/{stream}")
    operations = tuple(profile.weights)
    cumulative = list(itertools.accumulate(profile.weights.values()))
    for index in itertools.count():
        operation = rng.choices(operations, cum_weights=cumulative)[0]
        yield Step(index, operation, OPERATIONS[operation].choose(rng, profile))


def trace(seed, stream, last, count):
    """The text of the stream's steps up to index `last`, at most `count`."""
    return [str(step) for step in itertools.islice(steps(seed, stream), max(0, last + 1 - count), last + 1)]


def stream_names(threads):
    """The streams of a run with `threads` worker threads, in the order of
    their progress counters."""
    return ["main", *(f"worker {number}" for number in range(1, threads + 1)), "signal", "leak"]
