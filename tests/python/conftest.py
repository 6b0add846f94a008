import importlib
import sys

import pytest

from module_location import BUILD, ROOT

if BUILD is not None:
    sys.path.insert(0, str(BUILD))


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "threaded: runs the module on several threads at once; the ThreadSanitizer run on the interpreter "
        "(tools/hardening.sh tsan) takes these",
    )


@pytest.fixture(scope="session")
def tempolith():
    return importlib.import_module("tempolith")
