"""The state that the randomized run's operations work on: `Env`, what
every thread shares (the module, its classes and Python subclasses of them,
the interpreter's own messages, the shared clocks), and `Stream`, what one
thread (or the timer signal's handler) owns: its private clocks with their
models, and the tallies that the end of the run checks (native failure
reports, resumed InternalFailures, unraisable-hook calls, shifts of the
shared clocks). A failed check raises Violation.
"""

import ctypes
import math
import weakref
from collections import Counter
from dataclasses import dataclass

from exclusive_holds import ExclusiveHolds
from random_arguments import Place
from random_models import ClockModel, MonotonicClockModel, Window
from random_outcomes import DURATION_FAILURE, attempt, describe_outcome

MODULE_NAME = "tempolith"
PRIVATE_SLOTS = 4
FIELDS = ("_timeAtLastReset", "_epochTimeAtLastReset")
LEDGER_CLOCKS = 2


class Violation(Exception):
    """A check failed: the module did not do what it must."""


@dataclass(frozen=True)
class Kind:
    cls: type
    model: type  # MonotonicClockModel or ClockModel
    signature: str  # the constructor signature that binds its arguments, or None: it takes any


def clock_kinds(module):
    """The module's classes and Python subclasses of them, by name."""

    class SubMonotonic(module.MonotonicClock):
        pass

    class SubClockSlots(module.Clock):
        __slots__ = ("note",)

    class SubClockDict(module.Clock):
        pass

    class SubClockNew(module.Clock):
        def __new__(cls, *args, **kwargs):
            return super().__new__(cls)

    class SubClockInit(module.Clock):
        def __init__(self, note=None):
            self.note = note

    return {
        "MonotonicClock": Kind(module.MonotonicClock, MonotonicClockModel, "MonotonicClock"),
        "Clock": Kind(module.Clock, ClockModel, "Clock"),
        "SubMonotonic": Kind(SubMonotonic, MonotonicClockModel, "MonotonicClock"),
        "SubClockSlots": Kind(SubClockSlots, ClockModel, "Clock"),
        "SubClockDict": Kind(SubClockDict, ClockModel, "Clock"),
        "SubClockNew": Kind(SubClockNew, ClockModel, None),
        "SubClockInit": Kind(SubClockInit, ClockModel, "Clock"),
    }


# A Python call always names its keywords with str objects; through the C
# API a constructor can be given a dictionary with any keys.
call_object = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.py_object)(
    ("PyObject_Call", ctypes.pythonapi)
)

# The interpreter's own messages, with a call that shows the interpreter
# words them so (checked when the run starts).
INTERPRETER_MESSAGES = {
    "no arguments": ("{callable}() takes no arguments ({given} given)", lambda: [].copy(1),
                     {"callable": "list.copy", "given": 1}),
    "descriptor": ("descriptor '{method}' for '{owner}' objects doesn't apply to a '{type}' object",
                   lambda: list.copy(5), {"method": "copy", "owner": "list", "type": "int"}),
    "unbound": ("unbound method {callable}() needs an argument", lambda: list.copy(), {"callable": "list.copy"}),
    "not writable": ("attribute '{name}' of '{owner}' objects is not writable", lambda: setattr(1, "real", 2),
                     {"name": "real", "owner": "int"}),
    "not deletable": ("attribute '{name}' of '{owner}' objects is not writable", lambda: delattr(1, "real"),
                      {"name": "real", "owner": "int"}),
    "no __dict__": ("'{type}' object has no attribute '{name}' and no __dict__ for setting new attributes",
                    lambda: setattr(object(), "x", 1), {"type": "object", "name": "x"}),
    "no weak reference": ("cannot create weak reference to '{type}' object", lambda: weakref.ref(1),
                          {"type": "int"}),
    "keys that are no str": ("keywords must be strings", lambda: call_object(lambda **keywords: None, (), {1: 2}),
                             {}),
}


def interpreter_messages():
    """name -> (exception class, template), each checked against the
    interpreter's own wording."""
    checked = {}
    for name, (template, call, arguments) in INTERPRETER_MESSAGES.items():
        _, error = attempt(call)
        if error is None or str(error) != template.format(**arguments):
            raise AssertionError(f"the interpreter words {name!r} otherwise now: {error!r}")
        checked[name] = (type(error), template)
    return checked


@dataclass
class Private:
    clock: object
    model: MonotonicClockModel
    kind: str


class Ledger:
    """A clock that every thread shifts by exact quarters: at the end its
    fields have moved by the sum of the shifts that went through."""

    def __init__(self, module):
        window = Window()
        self.clock = module.Clock()
        self.model = MonotonicClockModel(window.close())  # for getTime(False), which no shift changes
        self.holds = ExclusiveHolds()
        self.start = (self.clock._timeAtLastReset, self.clock._epochTimeAtLastReset)


class Env:
    def __init__(self, module, numpy=None, shared=True):
        self.module = module
        self.numpy = numpy
        self.failure_class = internal_failure_class(module)
        self.kinds = clock_kinds(module)
        self.messages = interpreter_messages()
        self.reports = Counter({DURATION_FAILURE: 1})  # the failure that found the class
        if shared:
            self.ledgers = [Ledger(module) for _ in range(LEDGER_CLOCKS)]
            self.wild = module.Clock()
            window = Window()
            clock = module.MonotonicClock()
            self.monotonic = Private(clock, MonotonicClockModel(window.close()), "MonotonicClock")
            for name in FIELDS:
                check(self.monotonic.model.observe(name, getattr(clock, name)))

    def type_name(self, cls):
        """The name the interpreter's messages give a class (tp_name)."""
        if cls in (self.module.MonotonicClock, self.module.Clock):
            return f"builtins.{cls.__name__}"
        return cls.__name__

    def refusal(self, which, **arguments):
        kind, template = self.messages[which]
        return kind, template.format(**arguments)


def internal_failure_class(module):
    _, failure = attempt(lambda: module.sleep(math.nan))
    return type(failure)


class Stream:
    """One thread's (or the signal handler's) clocks and tallies."""

    INITIAL_KINDS = ("Clock", "MonotonicClock", "SubClockDict", "Clock")

    def __init__(self, env, name, unraisable_count=lambda: 0):
        self.env = env
        self.name = name
        self.module = env.module
        self.unraisable_count = unraisable_count  # this thread's unraisable-hook calls so far
        self.slots = [new_private(env, kind) for kind in self.INITIAL_KINDS[:PRIVATE_SLOTS]]
        self.tally = Counter()
        self.reports = Counter()  # native failure reports due, by message
        self.resumed = Counter()  # the last lines of the resumed failures' tracebacks
        self.unraisable_due = 0  # calls of the unraisable hook due
        self.ledger = [0.0] * LEDGER_CLOCKS

    def place(self, receiver=None, holding=None):
        return Place(self.module, self.env.failure_class, self.env.numpy, receiver, holding,
                     isinstance(receiver, self.module.Clock))


def new_private(env, kind_name):
    kind = env.kinds[kind_name]
    window = Window()
    clock = kind.cls()
    return Private(clock, kind.model(window.close()), kind_name)


def check(problem, where=None):
    if problem is not None:
        raise Violation(problem if where is None else f"{where}: {problem}")


def expect_error(outcome, kind, message, what):
    _, error = outcome
    if type(error) is not kind or str(error) != message:
        raise Violation(f"{what}: expected {kind.__qualname__}({message!r}), got {describe_outcome(outcome)}")
