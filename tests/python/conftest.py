import importlib
import sys

import pytest

from binding_rules import SLEEP_FUNCTIONS
from module_location import BUILD, ROOT

if BUILD is not None:
    sys.path.insert(0, str(BUILD))


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "threaded: runs the module on several threads at once; the ThreadSanitizer run on the interpreter "
        "(the tsan-python preset, tests/CMakeLists.txt) takes these",
    )
    config.addinivalue_line(
        "markers",
        "machine_independent: checks the sources or the build set-up with tools (mypy, CMake) whose answer "
        "does not depend on the processor; the emulated arm64 suites (tools/aarch64.sh) leave these to the "
        "x86-64 runs, since under emulation they took a third of the suite's time",
    )


@pytest.fixture(scope="session")
def tempolith():
    return importlib.import_module("tempolith")


@pytest.fixture(params=SLEEP_FUNCTIONS)
def sleep_function(request, tempolith):
    """sleep and sleepers in turn."""
    return getattr(tempolith, request.param)
