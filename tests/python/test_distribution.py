"""The sdist and the wheel as a user gets them: their names, tags, metadata
and contents, and the module under test being the one the wheel installed.

TEMPOLITH_SDIST names the sdist and TEMPOLITH_WHEEL the wheel built from it
for the running interpreter and installed in its environment, as
tools/package.sh makes it: with the C++ runtime linked in and repaired to a
manylinux tag. The tests of a file that is not named are skipped."""

import email.parser
import os
import pathlib
import platform
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile

import pytest

from elf_needs import read_needs
from module_location import BUILD, ROOT

SDIST = os.environ.get("TEMPOLITH_SDIST")
WHEEL = os.environ.get("TEMPOLITH_WHEEL")
needs_sdist = pytest.mark.skipif(not SDIST, reason="TEMPOLITH_SDIST names no sdist")
needs_wheel = pytest.mark.skipif(not WHEEL, reason="TEMPOLITH_WHEEL names no wheel")

PROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
RELEASE = f"{PROJECT['name']}-{PROJECT['version']}"
DIST_INFO = f"{RELEASE}.dist-info"
STUB = "tempolith-stubs/__init__.pyi"
MODULE = "tempolith" + sysconfig.get_config_var("EXT_SUFFIX")

# The C library's own libraries, which every manylinux policy allows, and
# the unwinder libgcc_s, which the C library itself loads to cancel a thread
# and which every policy allows too: the module needs no others, and the C++
# runtime (libstdc++) least of all, since it carries its own.
GLIBC_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1"}
UNWINDER = "libgcc_s.so.1"
GLIBC_VERSION = re.compile(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?")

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


def module_needs():
    return read_needs(wheel_file(MODULE))


def is_glibc_library(name):
    return name in GLIBC_LIBRARIES or re.fullmatch(r"ld-linux[\w.-]*\.so\.\d+", name) is not None


def manylinux_tag(needs):
    """The lowest manylinux tag that the module's needs allow, when it needs
    nothing but glibc: the newest glibc version that they name."""
    versions = [GLIBC_VERSION.fullmatch(name) for names in needs.versions.values() for name in names]
    major, minor = max((int(found[1]), int(found[2])) for found in versions if found)
    return f"manylinux_{major}_{minor}_{platform.machine()}"


def interpreter_tag():
    version = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = version + ("t" if sysconfig.get_config_var("Py_GIL_DISABLED") else "")
    return f"{version}-{abi}-{manylinux_tag(module_needs())}"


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


# The ELF machine of each architecture that wheels are made for.
ELF_MACHINES = {"x86_64": 62, "aarch64": 183}


@needs_wheel
def test_wheel_module_is_built_for_the_architecture_of_its_tag():
    platform_tag = headers(wheel_file(f"{DIST_INFO}/WHEEL"))["Tag"].split("-")[2]
    architecture = re.fullmatch(r"manylinux_\d+_\d+_(\w+)", platform_tag)[1]
    module = wheel_file(MODULE)
    assert module[:4] == b"\x7fELF"
    assert int.from_bytes(module[18:20], "little") == ELF_MACHINES[architecture]


@needs_wheel
def test_wheel_module_needs_nothing_but_the_c_library_and_its_unwinder():
    needs = module_needs()
    assert "libc.so.6" in needs.libraries
    assert [name for name in needs.libraries if not is_glibc_library(name) and name != UNWINDER] == []
    # No symbol of the module is bound to a C++ runtime version (GLIBCXX_,
    # CXXABI_): all of it is inside. The unwinder's are GCC_ versions.
    named = {name for names in needs.versions.values() for name in names}
    assert any(GLIBC_VERSION.fullmatch(name) for name in named)
    assert {name for name in named if not name.startswith(("GLIBC_", "GCC_"))} == set()
    assert {name for name in needs.versions.get(UNWINDER, ()) if not name.startswith("GCC_")} == set()


@needs_wheel
@pytest.mark.skipif(shutil.which("readelf") is None, reason="no readelf to compare with")
def test_module_needs_read_as_readelf_reads_them(tmp_path):
    module = tmp_path / MODULE
    module.write_bytes(wheel_file(MODULE))

    def readelf(option):
        return subprocess.run(["readelf", "-W", option, str(module)], capture_output=True, text=True,
                              check=True).stdout

    needs = module_needs()
    assert list(needs.libraries) == re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", readelf("-d"))
    # The version needs section lists each library ("File: ...") with its
    # versions ("Name: ...") below it, and ends at a blank line.
    section = readelf("-V").partition("Version needs section")[2].split("\n\n")[0]
    listed = {}
    for line in section.splitlines():
        if found := re.search(r"File: (\S+)", line):
            library = listed.setdefault(found[1], set())
        elif found := re.search(r"Name: (\S+)", line):
            library.add(found[1])
    assert needs.versions == listed


@needs_wheel
def test_wheel_holds_the_module_the_stub_and_the_licence():
    with zipfile.ZipFile(WHEEL) as archive:
        # The repair writes folder entries too; only the files matter.
        names = {name for name in archive.namelist() if not name.endswith("/")}
    expected_metadata = {f"{DIST_INFO}/{name}" for name in ("METADATA", "WHEEL", "RECORD", "licenses/LICENSE")}
    assert names == {MODULE, STUB} | expected_metadata
    assert wheel_file(f"{DIST_INFO}/licenses/LICENSE") == (ROOT / "LICENSE").read_bytes()
    assert wheel_file(STUB) == (ROOT / "stubs" / STUB).read_bytes()


@needs_wheel
@pytest.mark.skipif(BUILD is not None, reason="the tests run on a build folder, not on an installed module")
def test_the_module_under_test_is_the_installed_wheel(tempolith):
    # The environment's own site-packages, not a build folder on the path.
    module = pathlib.Path(tempolith.__file__).resolve()
    assert module.parent == pathlib.Path(sysconfig.get_path("platlib")).resolve()
    assert module.read_bytes() == wheel_file(module.name)
