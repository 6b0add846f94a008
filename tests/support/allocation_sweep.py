"""One call of tempolith made with each of its allocations failing in turn,
on the debug interpreter, whose _testcapi.set_nomemory fails chosen
allocations:

    python3.14d tests/support/allocation_sweep.py BUILD_DIR MODE CALL

For n = 0 .. LAST_FAILING, the call is made with allocation n + 1 (counted
from the start of the call) failing, and in mode
  once  only that one; one call per n;
  rest  every allocation from that one on, as when memory is full; one call
        per n (InternalFailure exists at first only if preparing the call
        made it);
  leak  only that one, the call repeated and the growth of the total
        reference count measured as leak_check.py does.
Before the calls for each n it writes "== n" to standard error, so that what
they write there can be told apart. Prints one JSON list with, for each n,
[chain, growth]: chain is what the last call raised, each exception as
"Type: message" followed by its __context__ and so on ([] when it
returned); growth is the leak measure [references, blocks, calls], null
outside leak mode.

Importing this file does not import tempolith; run_sweep() runs it.
"""

import json
import math
import pathlib
import re
import sys

from children import run_on_debug_python

HERE = pathlib.Path(__file__).resolve().parent
# Past the allocations of every call below; the sweep's end shows it.
LAST_FAILING = 60


def run_sweep(mode, call):
    """(results, standard error by n) of a sweep on the debug interpreter."""
    done = run_on_debug_python("allocation_sweep.py", mode, call)
    _, *numbered = re.split(r"^== (\d+)\n", done.stderr, flags=re.MULTILINE)
    written = dict(zip(map(int, numbered[0::2]), numbered[1::2]))
    return json.loads(done.stdout), [written[n] for n in range(LAST_FAILING + 1)]


def calls(tempolith):
    """name -> a function that prepares the call and returns it."""

    class Raising:
        def __init__(self, error):
            self.error = error

        def __float__(self):
            # A re-raised instance would keep growing its traceback.
            raise self.error.with_traceback(None)

    def sleep_with(error):
        argument = Raising(error)
        return lambda: tempolith.sleep(argument)

    def with_cause():
        error = TypeError("no float")
        error.__cause__ = KeyError("k")
        return sleep_with(error)

    def resumed(*message):
        try:
            tempolith.sleep(math.nan)
        except BaseException as failure:  # noqa: BLE001 - InternalFailure derives from BaseException
            return sleep_with(type(failure)(*message) if message else failure)

    def not_a_bool():
        clock = tempolith.MonotonicClock()
        return lambda: clock.getTime(1)

    return {
        "sleep()": lambda: tempolith.sleep,
        "getTime(1)": not_a_bool,
        "sleep(nan)": lambda: lambda: tempolith.sleep(math.nan),
        "sleep(__float__ raises TypeError)": lambda: sleep_with(TypeError("no float")),
        "sleep(__float__ raises TypeError from KeyError)": with_cause,
        "sleep(__float__ raises InternalFailure)": resumed,
        # Its message is replaced by a copy without the surrogate.
        "sleep(__float__ raises InternalFailure with a lone surrogate)": lambda: resumed("a\ud800b"),
    }


def chain(error):
    found = []
    while error is not None:
        found.append(f"{type(error).__name__}: {error}")
        error = error.__context__
    return found


def main(argv):
    import _testcapi

    sys.path.insert(0, str(HERE))
    from leak_check import measure, silence_the_interpreters_display

    sys.path.insert(0, argv[1])
    import tempolith

    mode, name = argv[2], argv[3]
    call = calls(tempolith)[name]()
    # The interpreter displays a resumed InternalFailure and an unraisable
    # exception with Python code that has caches of its own, and whose
    # allocation failures the debug interpreter does not always survive:
    # the sweep is for what the module does around the display. Where the
    # failing allocation is the module's look-up of sys.excepthook, the
    # module falls back to the interpreter's display: that one is silenced
    # too.
    sys.excepthook = lambda *exception: None
    sys.unraisablehook = lambda unraisable: None
    silence_the_interpreters_display()

    def attempt(n):
        _testcapi.set_nomemory(n, 0 if mode == "rest" else n + 1)
        try:
            try:
                call()
            finally:
                _testcapi.remove_mem_hooks()
        except BaseException as error:  # noqa: BLE001 - InternalFailure derives from BaseException
            return chain(error)
        return []

    results = []
    for n in range(LAST_FAILING + 1):
        print(f"== {n}", file=sys.stderr, flush=True)
        growth = measure(lambda: attempt(n), 100) if mode == "leak" else None
        results.append([attempt(n), growth])
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main(sys.argv)
