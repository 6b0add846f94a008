"""The interpreter finalized and started again in one process, as a program
that embeds it may do: each new interpreter gets class objects, an
InternalFailure class and attribute names of its own, and nothing reads what
the finalized one freed. Also the refusal of the import when the interpreter
has no room left for the module's finalization callback."""

import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import textwrap

import pytest

from children import DEBUG_BUILD, DEBUG_PYTHON, run_python
from failure_report import DURATION_FAILURE, REPORT
from module_location import ROOT

EMBEDDING_PROGRAM = r"""
#include <Python.h>

#include <stdio.h>
#include <stdlib.h>

/* Starts the interpreter, runs CODE in it and finalizes it, ROUNDS times. */
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s ROUNDS CODE\n", argv[0]);
        return 2;
    }
    const int rounds = atoi(argv[1]);
    for (int round = 1; round <= rounds; ++round) {
        Py_Initialize();
        if (PyRun_SimpleString(argv[2]) != 0) {
            fprintf(stderr, "round %d: the code raised\n", round);
            return 1;
        }
        if (Py_FinalizeEx() != 0) {
            fprintf(stderr, "round %d: finalization failed\n", round);
            return 1;
        }
    }
    return 0;
}
"""

# Every class, a Python subclass, the attribute readers, InternalFailure and
# a re-import within the same interpreter.
ROUND = """
import sys
import tempolith

class Sub(tempolith.Clock):
    pass

monotonic = tempolith.MonotonicClock()
clock = tempolith.Clock()
clock.add(1.5)
sub = Sub()
sub.addTime(t=0.25)
print(tempolith.__all__)
print(Sub.__mro__ == (Sub, tempolith.Clock, tempolith.MonotonicClock, object))
print(monotonic.getTime() >= 0, clock.getTime() < clock.getTime(False), sub.getTime() > sub.getTime(False))
print(clock.getLastResetTime(), sub._timeAtLastReset, monotonic._epochTimeAtLastReset > 0)
try:
    tempolith.sleep(float("nan"))
except BaseException as failure:
    print(type(failure).__module__, type(failure).__name__, failure.args)
tempolith.sleep(0.0001)
del sys.modules["tempolith"]
again = __import__("tempolith")
print(again is not tempolith, again.MonotonicClock is tempolith.MonotonicClock, again.Clock is tempolith.Clock)
"""

ROUND_OUTPUT = f"""\
['sleepers', 'sleep', 'MonotonicClock', 'Clock']
True
True True True
1.5 -0.25 True
tempolith.native InternalFailure ({DURATION_FAILURE!r},)
True True True
"""

ROUNDS = 3


# What the build of an embedding program needs to know of an interpreter.
CONFIGURATION = """
import json, sysconfig
names = ["CC", "LIBDIR", "LIBPL", "LDLIBRARY", "LDVERSION", "LIBS", "SYSLIBS", "LINKFORSHARED", "Py_ENABLE_SHARED",
         "Py_DEBUG"]
print(json.dumps({**{name: sysconfig.get_config_var(name) or "" for name in names},
                  "include": sysconfig.get_path("include")}))
"""


def libpython_folders(config):
    """Where the linker looks for libpython, as `python3-config --embed
    --ldflags` says: a static one sits in the configuration folder."""
    folders = [config["LIBDIR"]]
    if not config["Py_ENABLE_SHARED"]:
        folders.insert(0, config["LIBPL"])
    return folders


def build_command(source, program, config):
    """The command that compiles and links `source` against the interpreter
    of `config`, or the reason why it cannot."""
    compiler = shlex.split(config["CC"])
    if not compiler or shutil.which(compiler[0]) is None:
        return None, f"the interpreter's C compiler {config['CC']!r} is not installed"
    include = config["include"]
    if not (pathlib.Path(include) / "Python.h").is_file():
        return None, f"the interpreter's headers are not installed (no Python.h in {include})"
    folders = libpython_folders(config)
    if not any((pathlib.Path(folder) / config["LDLIBRARY"]).is_file() for folder in folders):
        return None, f"{config['LDLIBRARY']} is not installed in {' or '.join(folders)}"
    # Debian's debug headers find the release configuration beside Python.h.
    debug = ["-DPy_DEBUG"] if config["Py_DEBUG"] else []
    linking = [f"-L{folder}" for folder in folders] + [f"-lpython{config['LDVERSION']}"]
    if config["Py_ENABLE_SHARED"]:
        linking.append(f"-Wl,-rpath,{config['LIBDIR']}")
    # LINKFORSHARED exports a static libpython's symbols to extension modules.
    linking += shlex.split(config["LIBS"]) + shlex.split(config["SYSLIBS"]) + shlex.split(config["LINKFORSHARED"])
    return [*compiler, *debug, f"-I{include}", "-o", str(program), str(source), *linking], None


def build_embedding_program(folder, python):
    """The embedding program for the interpreter `python`, made in `folder`."""
    source = folder / "embed.c"
    source.write_text(EMBEDDING_PROGRAM)
    program = folder / "embed"
    config = json.loads(subprocess.run([python, "-c", CONFIGURATION], capture_output=True, text=True,
                                       check=True).stdout)
    command, missing = build_command(source, program, config)
    if command is None:
        pytest.skip(f"no embedding program: {missing}")
    # The compiler is no part of what is tested: no sanitizer runtime for it.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    built = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=120)
    assert built.returncode == 0, f"{shlex.join(command)}\n{built.stderr}"
    return program


@pytest.fixture(scope="module")
def embedding_program(tmp_path_factory):
    return build_embedding_program(tmp_path_factory.mktemp("embedding"), sys.executable)


@pytest.fixture(scope="module")
def debug_embedding_program(tmp_path_factory):
    """The embedding program for the debug interpreter, which checks that no
    exception is left set where the interpreter calls on, and the folder of
    the module built for it."""
    if not (DEBUG_PYTHON and DEBUG_BUILD):
        pytest.skip("needs TEMPOLITH_DEBUG_PYTHON and TEMPOLITH_DEBUG_BUILD")
    program = build_embedding_program(tmp_path_factory.mktemp("debug-embedding"), DEBUG_PYTHON)
    return program, ROOT / DEBUG_BUILD


def run_embedded(program, rounds, code, variables=None, module_folder=None):
    # The program's interpreter has no script folder of its own and no
    # virtual environment: it finds the module where this one does, or in
    # `module_folder` first.
    path = [str(module_folder)] if module_folder else []
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join(path + [entry for entry in sys.path if entry]),
                   **(variables or {})}
    # The allocator's debug hooks overwrite freed memory, so that reading it
    # fails at once instead of finding the old bytes still in place (as
    # mimalloc leaves them); a run under AddressSanitizer keeps its own.
    environment.setdefault("PYTHONMALLOC", "debug")
    return subprocess.run(
        [str(program), str(rounds), code], capture_output=True, text=True, env=environment, timeout=300
    )


def test_each_new_interpreter_gets_working_objects_of_its_own(embedding_program):
    done = run_embedded(embedding_program, ROUNDS, ROUND)
    assert done.returncode == 0, done.stderr[-4000:]
    assert done.stdout == ROUND_OUTPUT * ROUNDS
    # Nothing on standard error but the report of each round's sleep(nan).
    reports = list(REPORT.finditer(done.stderr))
    assert "".join(report[0] for report in reports) == done.stderr
    assert [report["message"] for report in reports] == [DURATION_FAILURE] * ROUNDS


def test_import_is_refused_when_the_interpreter_has_no_room_for_the_finalization_callback():
    # A C function that does nothing harmful fills the interpreter's table of
    # functions to call at the end of finalization.
    code = textwrap.dedent(
        """
        import ctypes
        register = ctypes.pythonapi.Py_AtExit
        register.argtypes = [ctypes.c_void_p]
        harmless = ctypes.cast(ctypes.CDLL(None).getpid, ctypes.c_void_p)
        while register(harmless) == 0:
            pass
        for attempt in range(2):
            try:
                import tempolith
            except ImportError as refusal:
                print(type(refusal).__name__, refusal)
        """
    )
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    message = "module tempolith cannot be loaded: the interpreter has no room for its finalization callback"
    assert done.stdout == f"ImportError {message}\n" * 2
    assert done.stderr == ""


# Three lives in one process: the first imports the module and keeps a bound
# getTime and the sleep function beyond its end (as a program that keeps them
# in a C global would), the second only calls what it kept (a getTime, a
# sleep, or both), which makes the classes or InternalFailure again, and the
# third imports afresh. Whatever the second life made must be forgotten at
# its end, though it never imported the module. The classes of a finalized
# life are never freed, so each life's own InternalFailure class has an
# address of its own.
KEPT_ACROSS_LIVES = """
import ctypes, os

life = int(os.environ.get("TEMPOLITH_LIFE", "0")) + 1
os.environ["TEMPOLITH_LIFE"] = str(life)
second_life_calls = os.environ["TEMPOLITH_SECOND_LIFE_CALLS"].split()

def keep(name, value):
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(value))
    os.environ[name] = str(id(value))

def kept(name):
    return ctypes.cast(int(os.environ[name]), ctypes.py_object).value

def failure_class(sleep):
    try:
        sleep(float("nan"))
    except BaseException as failure:
        return type(failure)

failing = None
if life == 1:
    import tempolith
    keep("TEMPOLITH_KEPT_GET_TIME", tempolith.Clock().getTime)
    keep("TEMPOLITH_KEPT_SLEEP", tempolith.sleep)
    failing = failure_class(tempolith.sleep)
elif life == 2:
    if "getTime" in second_life_calls:
        try:
            kept("TEMPOLITH_KEPT_GET_TIME")()
        except TypeError:
            pass  # its receiver's class belongs to the first life
    if "sleep" in second_life_calls:
        failing = failure_class(kept("TEMPOLITH_KEPT_SLEEP"))
else:
    import tempolith
    print(tempolith.Clock().getTime() >= 0, tempolith.MonotonicClock().getTime(False) >= 0)
    failing = failure_class(tempolith.sleep)
if failing is not None:
    os.environ["TEMPOLITH_FAILURE_CLASSES"] = os.environ.get("TEMPOLITH_FAILURE_CLASSES", "") + f" {id(failing)}"
    print(life, failing.__name__, len(set(os.environ["TEMPOLITH_FAILURE_CLASSES"].split())))
"""


@pytest.mark.parametrize("second_life_calls", ["getTime sleep", "getTime", "sleep"])
def test_a_life_that_only_calls_kept_objects_leaves_nothing_stale_for_the_next(embedding_program, second_life_calls):
    done = run_embedded(embedding_program, 3, KEPT_ACROSS_LIVES, {"TEMPOLITH_SECOND_LIFE_CALLS": second_life_calls})
    assert done.returncode == 0, done.stderr[-4000:]
    sleeps = "sleep" in second_life_calls
    second = "2 InternalFailure 2\n" if sleeps else ""
    assert done.stdout == f"1 InternalFailure 1\n{second}True True\n3 InternalFailure {2 + sleeps}\n"
    reports = list(REPORT.finditer(done.stderr))
    assert "".join(report[0] for report in reports) == done.stderr
    assert [report["message"] for report in reports] == [DURATION_FAILURE] * (2 + sleeps)


# Two lives: the second calls a getTime kept from the first, whose call makes
# the classes again, with each allocation of that call failing in turn
# until one call builds them. A build that fails is the unraisable hook's
# RuntimeError (caused by the MemoryError) and the call's InternalFailure,
# or the call's MemoryError where there is no room for the report of it;
# never an error lost or left set for the interpreter to trip over.
FAILING_CLASS_BUILDS = """
import ctypes, json, os, sys

life = int(os.environ.get("TEMPOLITH_LIFE", "0")) + 1
os.environ["TEMPOLITH_LIFE"] = str(life)
if life == 1:
    import tempolith
    get_time = tempolith.Clock().getTime
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(get_time))
    os.environ["TEMPOLITH_KEPT_GET_TIME"] = str(id(get_time))
else:
    import _testcapi
    get_time = ctypes.cast(int(os.environ["TEMPOLITH_KEPT_GET_TIME"]), ctypes.py_object).value
    unraisable = []
    sys.unraisablehook = lambda hooked: unraisable.append(
        [type(hooked.exc_value).__name__, str(hooked.exc_value), type(hooked.exc_value.__cause__).__name__])
    for n in range(1, 400):
        unraisable.clear()
        _testcapi.set_nomemory(n, n + 1)
        try:
            try:
                get_time()
            finally:
                _testcapi.remove_mem_hooks()
        except BaseException as error:
            raised = type(error).__name__
        print(json.dumps([raised, unraisable]), flush=True)
        if raised == "TypeError":
            break
"""


@pytest.mark.parametrize("interpreter", ["this", "debug"])
def test_a_class_build_that_fails_in_a_later_life_is_reported_as_unraisable(request, interpreter):
    if interpreter == "debug":
        program, module_folder = request.getfixturevalue("debug_embedding_program")
        python = DEBUG_PYTHON
    else:
        program, module_folder = request.getfixturevalue("embedding_program"), None
        python = sys.executable
    if subprocess.run([python, "-c", "import _testcapi"], capture_output=True).returncode != 0:
        pytest.skip("the interpreter has no _testcapi to fail allocations with")
    done = run_embedded(program, 2, FAILING_CLASS_BUILDS, module_folder=module_folder)
    assert done.returncode == 0, done.stderr[-4000:]
    outcomes = [json.loads(line) for line in done.stdout.splitlines()]
    # The last call built the classes; its receiver's class is the first life's.
    assert outcomes[-1] == ["TypeError", []]
    failed_builds = [(n, unraisable) for n, (raised, unraisable) in enumerate(outcomes, 1) if raised == "InternalFailure"]
    assert failed_builds, "no allocation of the build failed it"
    for n, unraisable in failed_builds:
        assert [name for name, _, _ in unraisable][:1] == ["RuntimeError"], n
        _, message, cause = unraisable[0]
        assert re.fullmatch(r"An error occurred while initializing class (Monotonic)?Clock", message), n
        assert cause == "MemoryError", n
    assert {raised for raised, _ in outcomes} <= {"TypeError", "MemoryError", "InternalFailure"}
