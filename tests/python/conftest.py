import importlib
import sys

import pytest

from module_location import BUILD, ROOT

if BUILD is not None:
    sys.path.insert(0, str(BUILD))


@pytest.fixture(scope="session")
def tempolith():
    return importlib.import_module("tempolith")
