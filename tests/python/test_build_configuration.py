"""The build refuses Python headers of another build than the interpreter's:
a module compiled against the headers of the build with the interpreter lock
does not load into the free-threaded one ("init function returned
uninitialized object"), and one compiled the other way round as little, so
the mismatch must end the build, not its import."""

import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

from module_location import ROOT

TOOLS = ("cmake", "ninja")
CHECK_OBJECT = "CMakeFiles/tempolith.dir/module/interpreter_headers_check.cpp.o"
MISMATCH = "the Python headers and the interpreter differ on Py_GIL_DISABLED"

pytestmark = [
    pytest.mark.skipif(
        not all(shutil.which(tool) for tool in TOOLS) or not (ROOT / "CMakeLists.txt").is_file(),
        reason="needs cmake, ninja and the project's build files",
    ),
    pytest.mark.machine_independent,
]


def headers_of_the_other_build(folder):
    """The interpreter's headers in `folder`, with a pyconfig.h that turns
    Py_GIL_DISABLED the other way. Python.h is copied, since the compiler
    looks for its pyconfig.h beside the file that a link points to."""
    include = pathlib.Path(sysconfig.get_path("include"))
    folder.mkdir()
    for entry in include.iterdir():
        if entry.name == "Python.h":
            shutil.copyfile(entry, folder / entry.name)
        elif entry.name != "pyconfig.h":
            (folder / entry.name).symlink_to(entry)
    flip = "#undef Py_GIL_DISABLED" if sysconfig.get_config_var("Py_GIL_DISABLED") else "#define Py_GIL_DISABLED 1"
    (folder / "pyconfig.h").write_text(f'#include "{include / "pyconfig.h"}"\n{flip}\n')
    return folder


def build_check_object(build, include=None):
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", f"-DPython_EXECUTABLE={sys.executable}",
        "-DTEMPOLITH_FREE_THREADED_CHECK=OFF",
    ] + ([f"-DPython_INCLUDE_DIR={include}"] if include else [])
    subprocess.run(configure, capture_output=True, text=True, check=True)
    return subprocess.run(["cmake", "--build", str(build), "--target", CHECK_OBJECT], capture_output=True, text=True)


@pytest.mark.parametrize("other_headers", [False, True], ids=["own headers", "headers of the other build"])
def test_the_build_compiles_only_against_the_interpreters_own_kind_of_headers(tmp_path, other_headers):
    include = headers_of_the_other_build(tmp_path / "include") if other_headers else None
    built = build_check_object(tmp_path / "build", include)
    output = built.stdout + built.stderr
    if other_headers:
        assert built.returncode != 0 and MISMATCH in output, output
    else:
        assert built.returncode == 0, output
