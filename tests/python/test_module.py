"""The module object as an import produces it: its names, its function objects
and its exported symbol; and the execution step run on module objects
prepared to make it fail."""

import ctypes
import importlib
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
import types

import pytest

from children import run_python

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


@pytest.mark.thread_unsafe(reason="swaps the process-wide sys.modules entry")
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


@pytest.mark.skipif(
    not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="the interpreter is not the free-threaded build"
)
def test_import_leaves_the_interpreter_lock_off():
    # A module that does not declare itself safe without the lock turns it
    # back on at import, with a RuntimeWarning; -W error makes that fatal.
    done = run_python("import sys, tempolith\nprint(sys._is_gil_enabled())", options=("-W", "error"),
                      env={"PYTHON_GIL": None})
    assert done.returncode == 0, done.stderr
    assert done.stdout == "False\n"


# An isolated interpreter has a lock of its own, and the interpreter itself
# refuses a module that does not declare support for that (with the same
# message). A legacy one shares the main interpreter's lock, which the
# module declares nothing against: only the module's own check refuses it.
@pytest.mark.parametrize(
    "kind", ["isolated", "legacy"], ids=["isolated-refused-by-the-interpreter", "legacy-refused-by-the-module"]
)
def test_import_is_refused_in_a_subinterpreter_and_the_main_one_is_unaffected(tempolith, kind):
    import _interpreters

    # The class objects exist once per process, so no other interpreter may
    # see them, even one that shares the main interpreter's lock.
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


def unexecuted_module(module_class=None):
    """A module made by tempolith's own loader, not yet executed: the loader
    executes only modules that it created itself."""
    found = importlib.util.find_spec("tempolith")
    module = importlib.util.module_from_spec(found)
    if module_class is not None:
        module.__class__ = module_class
    return found.loader, module


def registered_names(module):
    return [name for name in PUBLIC_NAMES if name in vars(module)]


class ListSubclass(list):
    pass


@pytest.mark.parametrize("list_type", [list, ListSubclass])
def test_execution_appends_to_an_existing_all(tempolith, list_type):
    loader, module = unexecuted_module()
    existing = list_type(["x"])
    module.__all__ = existing
    loader.exec_module(module)
    assert module.__all__ is existing
    assert existing == ["x", *PUBLIC_NAMES]
    assert module.Clock is tempolith.Clock


@pytest.mark.parametrize(
    ("value", "message"),
    [
        (("x",), "'tuple' object is not an instance of 'list'"),
        ("sleep", "'str' object is not an instance of 'list'"),
        (None, "'None' is not an instance of 'list'"),
    ],
)
def test_all_that_is_not_a_list_stops_the_execution(value, message):
    loader, module = unexecuted_module()
    module.__all__ = value
    with pytest.raises(TypeError) as raised:
        loader.exec_module(module)
    assert type(raised.value) is TypeError
    assert str(raised.value) == message
    assert module.__all__ is value
    assert registered_names(module) == []


class AttributeErrorSubclass(AttributeError):
    pass


def all_read_raises(error):
    class AllReadRaises(types.ModuleType):
        @property
        def __all__(self):
            raise error

    return AllReadRaises


def all_write_raises(error):
    """Reading __all__ finds none, so the execution makes one and sets it."""

    class AllWriteRaises(types.ModuleType):
        @property
        def __all__(self):
            raise AttributeErrorSubclass("no __all__ yet")

        @__all__.setter
        def __all__(self, value):
            raise error

    return AllWriteRaises


@pytest.mark.parametrize(
    ("module_class_raising", "error_type"),
    [(all_read_raises, KeyError), (all_read_raises, ValueError), (all_write_raises, PermissionError)],
    ids=["read-KeyError", "read-ValueError", "write-PermissionError"],
)
def test_error_on_all_passes_through_unchanged(module_class_raising, error_type):
    error = error_type("from __all__")
    loader, module = unexecuted_module(module_class_raising(error))
    with pytest.raises(error_type) as raised:
        loader.exec_module(module)
    assert raised.value is error
    # The AttributeError of a missing __all__ was discarded, not chained.
    assert error.__cause__ is None
    assert error.__context__ is None
    assert "__all__" not in vars(module)
    assert registered_names(module) == []


@pytest.mark.parametrize("refused", ["sleep", "Clock"])
def test_refused_attribute_stays_listed_in_all(tempolith, refused):
    error = ValueError(f"no {refused}")

    class RefusesOneName(types.ModuleType):
        def __setattr__(self, name, value):
            if name == refused:
                raise error
            super().__setattr__(name, value)

    loader, module = unexecuted_module(RefusesOneName)
    with pytest.raises(ValueError) as raised:
        loader.exec_module(module)
    assert raised.value is error
    position = PUBLIC_NAMES.index(refused)
    assert module.__all__ == PUBLIC_NAMES[: position + 1]
    # The rows before the refused one stay registered, the later ones never run.
    assert registered_names(module) == PUBLIC_NAMES[:position]


def interpreter_module_name_error(module):
    """The exception the interpreter's own module-name lookup raises."""
    get_name = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)(("PyModule_GetNameObject", ctypes.pythonapi))
    try:
        get_name(module)
    except Exception as error:
        return error
    raise AssertionError(f"{module!r} has a name")


def test_module_that_loses_its_name_gets_the_interpreters_error():
    # The interpreter itself refuses to execute a module without __name__, so
    # the name goes only once the first function is registered, and the
    # second function finds it missing.
    class DropsNameAfterFirstFunction(types.ModuleType):
        def __setattr__(self, name, value):
            super().__setattr__(name, value)
            if name == "sleepers":
                del self.__name__

    loader, module = unexecuted_module(DropsNameAfterFirstFunction)
    with pytest.raises(Exception) as raised:
        loader.exec_module(module)
    expected = interpreter_module_name_error(module)
    assert type(raised.value) is type(expected)
    assert raised.value.args == expected.args
    assert raised.value.__cause__ is None
    assert module.__all__ == ["sleepers"]
    assert registered_names(module) == ["sleepers"]
