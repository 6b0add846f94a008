"""Where the tests import tempolith from, for this process and for the
interpreters that tests start.

TEMPOLITH_BUILD names a build folder (relative to the project root or
absolute; build/release when unset or empty). TEMPOLITH_BUILD=installed
means the module installed in the running interpreter's environment, such as
a wheel installed into a virtual environment: nothing is put on the path.
TEMPOLITH_NATIVE_BUILD names the build folder of the native test pieces
(the fault library) for the machine the tests run on, where that is not the
folder under test: an installed wheel for another architecture than
build/release's.
"""

import os
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
INSTALLED = "installed"


def build_folder(setting):
    """The folder to import from, or None for the installed module."""
    if setting == INSTALLED:
        return None
    folder = pathlib.Path(setting or ROOT / "build" / "release")
    return folder if folder.is_absolute() else ROOT / folder


BUILD = build_folder(os.environ.get("TEMPOLITH_BUILD"))
NATIVE_BUILD = build_folder(os.environ.get("TEMPOLITH_NATIVE_BUILD") or (str(BUILD) if BUILD else ""))


def import_prelude():
    """Source lines that make a child interpreter find the same module
    (nothing for the installed one, which it finds by itself)."""
    if BUILD is None:
        return ""
    return f"import sys\nsys.path.insert(0, {str(BUILD)!r})\n"
