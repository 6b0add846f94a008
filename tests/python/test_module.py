"""The module object as an import produces it: its names, its function objects
and its exported symbol."""

import importlib
import os
import shutil
import subprocess
import sys

import pytest

PUBLIC_NAMES = ["sleepers", "sleep", "MonotonicClock", "Clock"]


def test_all_lists_the_four_names_in_registration_order(tempolith):
    assert type(tempolith.__all__) is list
    assert tempolith.__all__ == PUBLIC_NAMES


def test_star_import_gives_exactly_the_public_names(tempolith):
    namespace = {}
    exec("from tempolith import *", namespace)
    namespace.pop("__builtins__")
    assert sorted(namespace) == sorted(PUBLIC_NAMES)
    for name in PUBLIC_NAMES:
        assert namespace[name] is getattr(tempolith, name)


@pytest.mark.parametrize("name", ["sleep", "sleepers"])
def test_function_objects_are_bound_to_the_module(tempolith, name):
    function = getattr(tempolith, name)
    assert function.__module__ == "tempolith"
    assert function.__self__ is tempolith
    assert function.__name__ == name
    assert function.__qualname__ == name
    # The docstring holds only the signature, so the interpreter strips it.
    assert function.__text_signature__ == "(t)"
    assert function.__doc__ is None


# Swaps the process-wide sys.modules entry.
@pytest.mark.thread_unsafe
def test_fresh_import_makes_new_functions_but_reuses_the_classes(tempolith):
    original = sys.modules.pop("tempolith")
    try:
        fresh = importlib.import_module("tempolith")
    finally:
        # Put the session's module back so later tests keep seeing one module.
        sys.modules["tempolith"] = original
    assert fresh is not original
    assert fresh.__all__ == PUBLIC_NAMES
    assert fresh.__all__ is not original.__all__
    assert fresh.sleep is not original.sleep
    assert fresh.sleepers is not original.sleepers
    assert fresh.sleep.__self__ is fresh
    assert fresh.MonotonicClock is original.MonotonicClock
    assert fresh.Clock is original.Clock
    assert original.__all__ == PUBLIC_NAMES


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
def test_entry_point_is_the_only_exported_symbol(tempolith):
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", tempolith.__file__],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_tempolith"]


@pytest.mark.parametrize("kind", ["isolated", "legacy"])
def test_import_is_refused_in_a_subinterpreter_and_the_main_one_is_unaffected(tempolith, kind):
    import _interpreters

    # The class objects exist once per process, so no other interpreter may
    # see them; a legacy one shares the main interpreter's lock but not its
    # objects.
    interpreter = _interpreters.create(_interpreters.new_config(kind))
    try:
        failure = _interpreters.exec(
            interpreter,
            f"import sys\nsys.path.insert(0, {os.path.dirname(tempolith.__file__)!r})\n"
            "import tempolith\ntempolith.Clock.leaked = True",
        )
    finally:
        _interpreters.destroy(interpreter)
    assert failure is not None
    assert failure.type.__name__ == "ImportError"
    assert failure.msg == "module tempolith does not support loading in subinterpreters"
    assert not hasattr(tempolith.Clock, "leaked")
    clock = tempolith.Clock()
    clock.add(1.5)
    assert clock.getLastResetTime() == 1.5
    tempolith.sleep(0.0001)
