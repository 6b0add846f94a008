"""The type stub matches the built module and documents each of its names,
and mypy uses it to accept the module's API and to report misuse."""

import ast
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from module_location import BUILD, ROOT

try:
    import mypy.build  # noqa: F401  (the checker's compiled core)

    MYPY_MISSING = None
except ImportError as missing:
    # Debian's mypy is compiled for the interpreter with the lock only.
    MYPY_MISSING = f"mypy cannot be imported on this interpreter ({missing})"


def needs_mypy(test):
    """What mypy answers depends on the stub and the module's signatures,
    not on the processor."""
    skip = pytest.mark.skipif(MYPY_MISSING is not None, reason=MYPY_MISSING or "")
    return pytest.mark.machine_independent(skip(test))


# How the README says to check code against the installed stub: a mypy from
# wherever it runs, pointed at the environment's interpreter. The
# environment's own `python -m mypy` needs mypy to run on that interpreter,
# which Debian's compiled mypy does not on the free-threaded build.
DOCUMENTED_FORM = "mypy --python-executable env/bin/python"


@pytest.fixture(scope="module")
def mypy_command():
    """A command that runs mypy: this interpreter's, the `mypy` on the path,
    or that of the `python3` on the path."""
    candidates = [[sys.executable, "-m", "mypy"], [shutil.which("mypy")], [shutil.which("python3"), "-m", "mypy"]]
    for command in candidates:
        if None not in command and subprocess.run([*command, "--version"], capture_output=True).returncode == 0:
            return command
    pytest.skip("no mypy runs here: neither this interpreter nor a `mypy` or `python3` on the path has it")


STUB_PACKAGE = ROOT / "stubs" / "tempolith-stubs"


@pytest.fixture(scope="module")
def stub_path(tmp_path_factory):
    """A search-path directory that holds the stub as package `tempolith`:
    mypy honours `-stubs` packages only in site-packages, not on MYPYPATH."""
    path = tmp_path_factory.mktemp("stub-path")
    shutil.copytree(STUB_PACKAGE, path / "tempolith")
    return path


def run_checker(args, cwd, mypy_path=None, command=(sys.executable, "-m")):
    # mypy writes its cache into the working directory, hence `cwd`.
    environment = {key: value for key, value in os.environ.items() if key not in ("MYPYPATH", "PYTHONPATH")}
    if BUILD is not None:
        environment["PYTHONPATH"] = str(BUILD)
    if mypy_path is not None:
        environment["MYPYPATH"] = str(mypy_path)
    return subprocess.run([*command, *args], cwd=cwd, env=environment, capture_output=True, text=True, timeout=240)


def run_documented_mypy(mypy_command, args, cwd, stub_path):
    """The README's form on this interpreter. An installed module's stub
    must be found beside it through the interpreter alone; a build folder
    has no stub beside it, so there `stub_path` holds it."""
    return run_checker(
        ["--python-executable", sys.executable, *args],
        cwd,
        stub_path if BUILD is not None else None,
        command=mypy_command,
    )


def test_readme_says_the_documented_form():
    assert DOCUMENTED_FORM in " ".join((ROOT / "README.md").read_text().split())


def test_every_definition_in_the_stub_has_a_docstring(tempolith):
    """The stub is what editors and help() show, so each function, method,
    attribute and class in it documents itself."""
    tree = ast.parse((STUB_PACKAGE / "__init__.pyi").read_text())
    definitions = [node for node in ast.walk(tree) if isinstance(node, (ast.FunctionDef, ast.ClassDef))]
    assert set(tempolith.__all__) <= {node.name for node in definitions}
    undocumented = [f"{node.name} (line {node.lineno})" for node in definitions if not ast.get_docstring(node)]
    assert not undocumented
    assert ast.get_docstring(tree)


@needs_mypy
def test_stubtest_finds_no_difference(stub_path, tmp_path):
    result = run_checker(["mypy.stubtest", "tempolith"], tmp_path, stub_path)
    assert result.returncode == 0, result.stdout + result.stderr


@needs_mypy
@pytest.mark.skipif(BUILD is not None, reason="the tests run on a build folder, not on an installed module")
def test_installed_stub_package_is_found(tmp_path):
    """Installing the wheel puts `tempolith-stubs` beside the module, where
    mypy finds it without any search path."""
    result = run_checker(["mypy.stubtest", "tempolith"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


USE = """\
from typing import assert_type

import tempolith
from tempolith import Clock, MonotonicClock

class Seconds:
    def __index__(self) -> int:
        return 0

tempolith.sleep(0.001)
tempolith.sleepers(t=0)
tempolith.sleep(Seconds())
clock = Clock()
clock.reset()
clock.reset(newT=2)
clock.add(1.5)
clock.addTime(t=True)
assert_type(clock.getTime(), float)
assert_type(clock.getTime(applyZero=False), float)
assert_type(clock.getLastResetTime(), float)
assert_type(clock._timeAtLastReset, float)
assert_type(clock._epochTimeAtLastReset, float)
monotonic: MonotonicClock = clock
assert tempolith.__all__ == ["sleepers", "sleep", "MonotonicClock", "Clock"]
"""

# One misuse per line, each of which mypy must report on its own line.
MISUSE = [
    'tempolith.sleep("x")',
    "tempolith.sleep()",
    "tempolith.sleep(seconds=1.0)",
    "tempolith.MonotonicClock(1)",
    "tempolith.MonotonicClock().getTime(1)",
    "tempolith.MonotonicClock().reset()",
    "tempolith.Clock().add()",
    "tempolith.Clock().reset(None)",
    "tempolith.Clock()._timeAtLastReset = 1.0",
    "name: str = tempolith.Clock().getTime()",
]


@pytest.mark.machine_independent
def test_mypy_accepts_use_and_reports_misuse(mypy_command, stub_path, tmp_path):
    (tmp_path / "use.py").write_text(USE)
    (tmp_path / "misuse.py").write_text("import tempolith\n" + "\n".join(MISUSE) + "\n")
    result = run_documented_mypy(
        mypy_command,
        ["--strict", "--no-error-summary", "--hide-error-context", "use.py", "misuse.py"],
        tmp_path,
        stub_path,
    )
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert not [line for line in errors if line.startswith("use.py")], result.stdout + result.stderr
    reported = {int(line.split(":")[1]) for line in errors if line.startswith("misuse.py")}
    expected = set(range(2, len(MISUSE) + 2))
    missing = [MISUSE[number - 2] for number in sorted(expected - reported)]
    assert not missing, textwrap.indent(result.stdout + result.stderr, "  ")
    assert result.returncode == 1


try:
    import numpy
except ImportError:
    numpy = None

# numpy's bool scalars pass as applyZero at run time, so the stub takes them;
# numpy's other scalars and its arrays are refused by both.
NUMPY_ACCEPTED = ["numpy.bool_(False)", "numpy.True_", "numpy.array([1, 2]).all()"]
NUMPY_REFUSED = ["numpy.int8(1)", "numpy.float64(0.0)", "numpy.array([True])"]


@pytest.mark.machine_independent
@pytest.mark.skipif(numpy is None, reason="numpy cannot be imported on this interpreter")
def test_stub_takes_the_numpy_values_that_get_time_takes(tempolith, mypy_command, stub_path, tmp_path):
    clock = tempolith.MonotonicClock()
    for value in NUMPY_ACCEPTED:
        assert clock.getTime(eval(value)) >= 0
    for value in NUMPY_REFUSED:
        with pytest.raises(TypeError, match="^argument 'applyZero': "):
            clock.getTime(eval(value))
    calls = [f"clock.getTime({value})" for value in NUMPY_ACCEPTED + NUMPY_REFUSED]
    prelude = "import numpy\nimport tempolith\nclock = tempolith.MonotonicClock()\n"
    (tmp_path / "numpy_use.py").write_text(prelude + "\n".join(calls) + "\n")
    result = run_documented_mypy(
        mypy_command, ["--strict", "--no-error-summary", "--hide-error-context", "numpy_use.py"], tmp_path, stub_path
    )
    reported = {int(line.split(":")[1]) for line in result.stdout.splitlines() if ": error:" in line}
    first = prelude.count("\n") + 1
    refused = set(range(first + len(NUMPY_ACCEPTED), first + len(calls)))
    assert reported == refused, textwrap.indent(result.stdout + result.stderr, "  ")
