"""The sdist and the wheel as a user gets them: their names, tags, metadata
and contents, and the module under test being the one the wheel installed.

TEMPOLITH_SDIST names the sdist and TEMPOLITH_WHEEL the wheel built from it
for the running interpreter and installed in its environment; the tests of a
file that is not named are skipped."""

import email.parser
import os
import pathlib
import platform
import re
import sys
import sysconfig
import tarfile
import tomllib
import zipfile

import pytest

from module_location import BUILD, ROOT

SDIST = os.environ.get("TEMPOLITH_SDIST")
WHEEL = os.environ.get("TEMPOLITH_WHEEL")
needs_sdist = pytest.mark.skipif(not SDIST, reason="TEMPOLITH_SDIST names no sdist")
needs_wheel = pytest.mark.skipif(not WHEEL, reason="TEMPOLITH_WHEEL names no wheel")

PROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
RELEASE = f"{PROJECT['name']}-{PROJECT['version']}"
DIST_INFO = f"{RELEASE}.dist-info"
STUB = "tempolith-stubs/__init__.pyi"

# What building needs, the tests and the licence; no build output, benchmarks,
# demo, CI entry or development tools.
SDIST_TOP = {
    "CMakeLists.txt", "LICENSE", "PKG-INFO", "README.md", "pyproject.toml",
    "binding", "clocks", "module", "stubs", "tests", "timing",
}


def sdist_members():
    with tarfile.open(SDIST) as archive:
        return {member.name: member for member in archive.getmembers()}


def sdist_file(name):
    with tarfile.open(SDIST) as archive:
        return archive.extractfile(f"{RELEASE}/{name}").read()


def wheel_file(name):
    with zipfile.ZipFile(WHEEL) as archive:
        return archive.read(name)


def headers(text):
    return email.parser.BytesHeaderParser().parsebytes(text)


def interpreter_tag():
    version = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = version + ("t" if sysconfig.get_config_var("Py_GIL_DISABLED") else "")
    return f"{version}-{abi}-linux_{platform.machine()}"


METADATA_SOURCES = [
    pytest.param(lambda: sdist_file("PKG-INFO"), marks=needs_sdist, id="sdist PKG-INFO"),
    pytest.param(lambda: wheel_file(f"{DIST_INFO}/METADATA"), marks=needs_wheel, id="wheel METADATA"),
]


@pytest.mark.parametrize("read", METADATA_SOURCES)
def test_metadata_declares_versions_licence_and_classifiers(read):
    metadata = headers(read())
    assert (metadata["Name"], metadata["Version"]) == (PROJECT["name"], PROJECT["version"])
    assert metadata["Requires-Python"] == ">=3.14"
    classifiers = metadata.get_all("Classifier")
    assert "Programming Language :: Python :: 3.14" in classifiers
    assert "Programming Language :: Python :: 3.15" in classifiers
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("License-File") == ["LICENSE"]


@needs_sdist
def test_sdist_holds_the_build_inputs_and_tests_only():
    members = sdist_members()
    assert pathlib.Path(SDIST).name == f"{RELEASE}.tar.gz"
    assert all(name == RELEASE or name.startswith(f"{RELEASE}/") for name in members)
    inside = {name.removeprefix(f"{RELEASE}/") for name in members if name != RELEASE}
    assert {name.split("/")[0] for name in inside} == SDIST_TOP
    assert not [name for name in inside if "__pycache__" in name or name.endswith(".pyc")]
    assert sdist_file("LICENSE") == (ROOT / "LICENSE").read_bytes()


@needs_sdist
def test_sdist_holds_every_file_the_build_names():
    cmake = sdist_file("CMakeLists.txt").decode()
    named = set(re.findall(r"[\w/-]+\.(?:cpp|map|pyi)\b", cmake))
    # The benchmarks are for development and stay out; their option is off.
    needed = {name.lstrip("/") for name in named} - {name for name in named if name.startswith("bench/")}
    present = {name.removeprefix(f"{RELEASE}/") for name in sdist_members()}
    assert "stubs/tempolith-stubs/__init__.pyi" in needed
    assert needed - present == set()


@needs_wheel
def test_wheel_is_tagged_for_the_running_interpreter():
    wheel = headers(wheel_file(f"{DIST_INFO}/WHEEL"))
    assert wheel.get_all("Tag") == [interpreter_tag()]
    assert wheel["Root-Is-Purelib"] == "false"
    assert pathlib.Path(WHEEL).name == f"{RELEASE}-{interpreter_tag()}.whl"


@needs_wheel
def test_wheel_holds_the_module_the_stub_and_the_licence():
    with zipfile.ZipFile(WHEEL) as archive:
        names = set(archive.namelist())
    expected_metadata = {f"{DIST_INFO}/{name}" for name in ("METADATA", "WHEEL", "RECORD", "licenses/LICENSE")}
    assert names == {"tempolith" + sysconfig.get_config_var("EXT_SUFFIX"), STUB} | expected_metadata
    assert wheel_file(f"{DIST_INFO}/licenses/LICENSE") == (ROOT / "LICENSE").read_bytes()
    assert wheel_file(STUB) == (ROOT / "stubs" / STUB).read_bytes()


@needs_wheel
@pytest.mark.skipif(BUILD is not None, reason="the tests run on a build folder, not on an installed module")
def test_the_module_under_test_is_the_installed_wheel(tempolith):
    # The environment's own site-packages, not a build folder on the path.
    module = pathlib.Path(tempolith.__file__).resolve()
    assert module.parent == pathlib.Path(sysconfig.get_path("platlib")).resolve()
    assert module.read_bytes() == wheel_file(module.name)
