"""The sdist and the wheel as a user gets them: their names, tags, metadata
and contents, and the module under test being the one the wheel installed.

TEMPOLITH_SDIST names the sdist and TEMPOLITH_WHEEL the wheel built from it
for the running interpreter and installed in its environment, as
tools/package.sh makes it: with the C++ runtime linked in and repaired to a
manylinux tag. The tests of a file that is not named are skipped.

The tag is only as honest as the module's symbols: an undefined symbol
without a version binds to whatever defines the name at load time, so a
need of a newer C library that the linker left without a version (a
runtime built against a newer glibc, linked against an older one) passes
the repair unseen and fails the import on the older system. The guard here
reads every undefined symbol of the module."""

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

from elf_needs import Needs, Undefined, elf_machine, glibc_version, newest_glibc, read_needs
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
# The glibc versions of the legacy policy names, which auditwheel adds
# beside the manylinux_X_Y tag that they stand for.
LEGACY_POLICIES = {"manylinux1": (2, 5), "manylinux2010": (2, 12), "manylinux2014": (2, 17)}
# Undefined symbols that may be without a version: the interpreter's own,
# which the interpreter that imports the module defines, and the weak hooks
# that the compiler's start-up files reference in every shared object
# (profiling and transactional memory), which stay null where nothing
# defines them.
INTERPRETER_SYMBOL = re.compile(r"_?Py[A-Za-z_]")
OPTIONAL_HOOKS = {"__gmon_start__", "_ITM_registerTMCloneTable", "_ITM_deregisterTMCloneTable"}

# What building needs, the tests with the pages and examples that they run,
# the guide that the README links to and the licence; no build output, benchmarks, demo, CI entry or development
# tools.
SDIST_TOP = {
    "CMakeLists.txt", "CONTRIBUTING.md", "LICENSE", "PKG-INFO", "README.md", "pyproject.toml",
    "binding", "clocks", "docs", "examples", "module", "stubs", "tests", "timing", "wheel",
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
    major, minor = newest_glibc(needs)
    return f"manylinux_{major}_{minor}_{platform.machine()}"


def interpreter_tags():
    """The wheel's tags for the running interpreter: the manylinux tag that
    the module's needs allow, and its legacy alias where it has one."""
    version = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = version + ("t" if sysconfig.get_config_var("Py_GIL_DISABLED") else "")
    platform_tag = manylinux_tag(module_needs())
    floor = policy_floor(platform_tag)
    aliases = [f"{name}_{platform.machine()}" for name, glibc in LEGACY_POLICIES.items() if glibc == floor]
    return [f"{version}-{abi}-{tag}" for tag in sorted([platform_tag, *aliases])]


def policy_floor(platform_tag):
    """The glibc version that a manylinux platform tag promises, as (major, minor)."""
    if found := re.fullmatch(r"manylinux_(\d+)_(\d+)_\w+", platform_tag):
        return int(found[1]), int(found[2])
    return LEGACY_POLICIES[platform_tag.removesuffix(f"_{platform.machine()}")]


def symbol_faults(needs, floor):
    """What in the module's undefined symbols would break the promise of a
    policy whose glibc is `floor`: a symbol without a version that neither
    the interpreter nor an optional hook explains, a glibc version above
    the floor or a private one, and any version outside glibc and its
    unwinder (the C++ runtime's GLIBCXX_ and CXXABI_ ones above all)."""
    faults = []
    for name, symbol in sorted(needs.undefined.items()):
        if symbol.version is None:
            if not (INTERPRETER_SYMBOL.match(name) or (name in OPTIONAL_HOOKS and symbol.weak)):
                faults.append(f"{name} has no version")
        elif version := glibc_version(symbol.version):
            if version > floor:
                faults.append(f"{name}@{symbol.version} is newer than glibc {floor[0]}.{floor[1]}")
        elif not symbol.version.startswith("GCC_"):
            faults.append(f"{name}@{symbol.version} is not glibc's or its unwinder's")
    return faults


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


@pytest.mark.parametrize("read", METADATA_SOURCES)
def test_long_description_is_the_readme(read):
    """The README is the user's front page, with the developer's matters in
    CONTRIBUTING.md; the metadata carries it as it stands."""
    metadata = headers(read())
    assert metadata["Description-Content-Type"] == "text/markdown"
    assert metadata.get_payload(decode=True).decode().strip() == (ROOT / "README.md").read_text().strip()


@needs_sdist
def test_sdist_holds_the_build_inputs_and_tests_only():
    members = sdist_members()
    assert pathlib.Path(SDIST).name == f"{RELEASE}.tar.gz"
    assert all(name == RELEASE or name.startswith(f"{RELEASE}/") for name in members)
    inside = {name.removeprefix(f"{RELEASE}/") for name in members if name != RELEASE}
    assert {name.split("/")[0] for name in inside} == SDIST_TOP
    assert not [name for name in inside if "__pycache__" in name or name.endswith(".pyc")]
    # The tests with the helpers they import; the tools' tests stay out with the tools.
    assert {"tests/python/conftest.py", "tests/support/module_location.py"} <= inside
    assert not [name for name in inside if name.startswith("tests/tools")]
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


def wheel_platform_tags():
    return [tag.split("-")[2] for tag in headers(wheel_file(f"{DIST_INFO}/WHEEL")).get_all("Tag")]


@needs_wheel
def test_wheel_is_tagged_for_the_running_interpreter():
    wheel = headers(wheel_file(f"{DIST_INFO}/WHEEL"))
    tags = interpreter_tags()
    assert sorted(wheel.get_all("Tag")) == tags
    assert wheel["Root-Is-Purelib"] == "false"
    # Several platform tags are joined with dots in the file name.
    interpreter = tags[0].rsplit("-", 1)[0]
    platforms = ".".join(tag.rsplit("-", 1)[1] for tag in tags)
    assert pathlib.Path(WHEEL).name == f"{RELEASE}-{interpreter}-{platforms}.whl"


@needs_wheel
def test_every_undefined_symbol_of_the_module_keeps_the_promise_of_each_tag():
    needs = module_needs()
    assert needs.undefined, "the module's dynamic symbols were not read"
    for platform_tag in wheel_platform_tags():
        assert symbol_faults(needs, policy_floor(platform_tag)) == [], platform_tag


@pytest.mark.parametrize(
    ("name", "version", "weak", "fault"),
    [
        ("PyLong_FromLong", None, False, None),
        ("_Py_Dealloc", None, False, None),
        ("__gmon_start__", None, True, None),
        ("_ITM_registerTMCloneTable", None, True, None),
        ("clock_gettime", "GLIBC_2.17", False, None),
        ("memcpy", "GLIBC_2.14", False, None),
        ("_Unwind_Resume", "GCC_3.0", False, None),
        # What an unversioned link against an older glibc leaves behind.
        ("__libc_single_threaded", None, False, "__libc_single_threaded has no version"),
        ("__isoc23_strtoul", None, False, "__isoc23_strtoul has no version"),
        ("arc4random", None, True, "arc4random has no version"),
        # A hook's name does not excuse a strong reference, which fails the load.
        ("__gmon_start__", None, False, "__gmon_start__ has no version"),
        # The interpreter's names are excused their missing version only.
        ("PyList_New", "GLIBC_2.34", False, "PyList_New@GLIBC_2.34 is newer than glibc 2.17"),
        ("pthread_getname_np", "GLIBC_2.34", False, "pthread_getname_np@GLIBC_2.34 is newer than glibc 2.17"),
        ("malloc", "GLIBC_2.2.5", False, None),
        ("strtoul", "GLIBC_2.18", False, "strtoul@GLIBC_2.18 is newer than glibc 2.17"),
        ("_dl_x", "GLIBC_PRIVATE", False, "_dl_x@GLIBC_PRIVATE is not glibc's or its unwinder's"),
        ("_ZSt9terminatev", "GLIBCXX_3.4", False, "_ZSt9terminatev@GLIBCXX_3.4 is not glibc's or its unwinder's"),
        ("__cxa_throw", "CXXABI_1.3", False, "__cxa_throw@CXXABI_1.3 is not glibc's or its unwinder's"),
    ],
)
def test_symbol_guard_names_each_symbol_that_breaks_the_promise(name, version, weak, fault):
    needs = Needs(("libc.so.6",), {}, {name: Undefined(version, weak), "PyFloat_AsDouble": Undefined(None, False)})
    assert symbol_faults(needs, (2, 17)) == ([fault] if fault else [])


# Shared objects made by the C compiler for the guard's reading: a library
# whose version names are those that the guard tells apart, and an object
# that refers to it and to names that nothing defines, each in the way that
# the linker marks with a version, a weak binding or neither. Without the
# start files and the C library, the object's dynamic symbols are its own
# references alone, the same on every machine.
PROVIDER_VERSIONS = """
GLIBC_2.2.5 { global: old_call; };
GLIBC_2.17 { global: floor_call; } GLIBC_2.2.5;
GLIBC_2.40 { global: new_call; weak_new_call; } GLIBC_2.17;
GCC_3.0 { global: unwinder_call; };
GLIBCXX_3.4 { global: runtime_call; };
"""
PROVIDER = """
void old_call(void) {}
void floor_call(void) {}
void new_call(void) {}
void weak_new_call(void) {}
void unwinder_call(void) {}
void runtime_call(void) {}
"""
USER = """
void old_call(void), floor_call(void), new_call(void), unwinder_call(void), runtime_call(void);
void nowhere_call(void);
void PyFake_Call(void);
void weak_new_call(void) __attribute__((weak));
void __cxa_pure_virtual(void) __attribute__((weak));
static void local_call(void) {}
__attribute__((visibility("hidden"))) void hidden_call(void) {}
void defined_call(void) {
    old_call(); floor_call(); new_call(); unwinder_call(); runtime_call();
    nowhere_call(); PyFake_Call(); local_call(); hidden_call();
    if (weak_new_call) weak_new_call();
    if (__cxa_pure_virtual) __cxa_pure_virtual();
}
"""
# Only names that nothing defines, so that no version is needed at all.
UNVERSIONED_USER = """
void nowhere_call(void);
void weak_hook(void) __attribute__((weak));
void defined_call(void) {
    nowhere_call();
    if (weak_hook) weak_hook();
}
"""


@pytest.fixture(scope="module")
def crafted_objects(tmp_path_factory):
    """The ELF files of the provider library, of the object that refers to it,
    and of the object that needs no version, by name."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to make shared objects with")
    folder = tmp_path_factory.mktemp("elf")
    (folder / "provider.map").write_text(PROVIDER_VERSIONS)
    sources = {"libprovider.so": PROVIDER, "user.so": USER, "unversioned.so": UNVERSIONED_USER}
    extra = {
        "libprovider.so": ["-Wl,-soname,libprovider.so", f"-Wl,--version-script={folder / 'provider.map'}"],
        "user.so": [f"-L{folder}", "-lprovider"],
        "unversioned.so": [],
    }
    for name, source in sources.items():
        (folder / f"{name}.c").write_text(source)
        subprocess.run([compiler, "-shared", "-fPIC", "-nostdlib", "-o", str(folder / name), str(folder / f"{name}.c"),
                        *extra[name]], check=True, capture_output=True)
    return {name: (folder / name).read_bytes() for name in sources}


@pytest.mark.machine_independent
def test_read_needs_gives_each_reference_its_version_and_binding(crafted_objects):
    needs = read_needs(crafted_objects["user.so"])
    assert needs.libraries == ("libprovider.so",)
    assert needs.versions == {"libprovider.so": {"GLIBC_2.2.5", "GLIBC_2.17", "GLIBC_2.40", "GCC_3.0", "GLIBCXX_3.4"}}
    # The object's own definitions, exported, hidden or local, need nothing.
    assert needs.undefined == {
        "old_call": Undefined("GLIBC_2.2.5", weak=False),
        "floor_call": Undefined("GLIBC_2.17", weak=False),
        "new_call": Undefined("GLIBC_2.40", weak=False),
        "weak_new_call": Undefined("GLIBC_2.40", weak=True),
        "unwinder_call": Undefined("GCC_3.0", weak=False),
        "runtime_call": Undefined("GLIBCXX_3.4", weak=False),
        "nowhere_call": Undefined(None, weak=False),
        "PyFake_Call": Undefined(None, weak=False),
        "__cxa_pure_virtual": Undefined(None, weak=True),
    }
    assert newest_glibc(needs) == (2, 40)


@pytest.mark.machine_independent
def test_read_needs_reads_an_object_that_needs_no_version(crafted_objects):
    needs = read_needs(crafted_objects["unversioned.so"])
    assert (needs.libraries, needs.versions) == ((), {})
    assert needs.undefined == {"nowhere_call": Undefined(None, weak=False), "weak_hook": Undefined(None, weak=True)}
    assert newest_glibc(needs) is None


@pytest.mark.machine_independent
def test_symbol_guard_names_what_a_crafted_object_needs_beyond_the_promise(crafted_objects):
    # A weak reference without a version, such as __cxa_pure_virtual's, is a
    # fault like any other; only the interpreter's names and the start
    # files' hooks are excused.
    assert symbol_faults(read_needs(crafted_objects["user.so"]), (2, 17)) == [
        "__cxa_pure_virtual has no version",
        "new_call@GLIBC_2.40 is newer than glibc 2.17",
        "nowhere_call has no version",
        "runtime_call@GLIBCXX_3.4 is not glibc's or its unwinder's",
        "weak_new_call@GLIBC_2.40 is newer than glibc 2.17",
    ]
    assert symbol_faults(read_needs(crafted_objects["libprovider.so"]), (2, 17)) == []


@pytest.mark.parametrize(
    ("platform_tag", "floor"),
    [
        (f"manylinux_2_17_{platform.machine()}", (2, 17)),
        (f"manylinux2014_{platform.machine()}", (2, 17)),
        (f"manylinux2010_{platform.machine()}", (2, 12)),
        (f"manylinux_2_38_{platform.machine()}", (2, 38)),
    ],
)
def test_policy_floor_reads_both_forms_of_the_tag(platform_tag, floor):
    assert policy_floor(platform_tag) == floor


# The ELF machine of each architecture that wheels are made for.
ELF_MACHINES = {"x86_64": "EM_X86_64", "aarch64": "EM_AARCH64"}


@needs_wheel
def test_wheel_module_is_built_for_the_architecture_of_its_tag():
    platform_tag = headers(wheel_file(f"{DIST_INFO}/WHEEL"))["Tag"].split("-")[2]
    architecture = re.fullmatch(r"manylinux(?:_\d+_\d+|\d+)_(x86_64|aarch64)", platform_tag)[1]
    assert elf_machine(wheel_file(MODULE)) == ELF_MACHINES[architecture]


@needs_wheel
def test_wheel_module_needs_nothing_but_the_c_library_and_its_unwinder():
    needs = module_needs()
    assert "libc.so.6" in needs.libraries
    assert [name for name in needs.libraries if not is_glibc_library(name) and name != UNWINDER] == []
    # No symbol of the module is bound to a C++ runtime version (GLIBCXX_,
    # CXXABI_): all of it is inside. The unwinder's are GCC_ versions.
    named = {name for names in needs.versions.values() for name in names}
    assert any(glibc_version(name) for name in named)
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
    # Each undefined symbol: binding, then its name with @version where it has one.
    undefined = {}
    for found in re.finditer(r"^ *\d+: \w+ +\d+ \w+ +(\w+) +\w+ +UND ([^\s@]+)(?:@(\S+))?",
                             readelf("--dyn-syms"), re.MULTILINE):
        undefined[found[2]] = Undefined(found[3], weak=found[1] == "WEAK")
    assert needs.undefined == undefined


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
