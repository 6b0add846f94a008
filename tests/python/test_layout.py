"""The direction of the includes between the module's folders: from the
entry (module/entry/) down to the interpreter-free code in each folder's
core/, never back."""

import re

from module_location import ROOT

FOLDERS = ("module", "binding", "timing", "clocks")
INCLUDE = re.compile(r'^#include [<"]([^>"]+)[>"]', re.MULTILINE)


def sources():
    for folder in FOLDERS:
        for path in sorted((ROOT / folder).rglob("*.[ch]pp")):
            yield path.relative_to(ROOT).as_posix(), INCLUDE.findall(path.read_text())


def is_core(name):
    return "/core/" in name


def is_entry(name):
    """The entry assembles the classes and functions of the other folders."""
    return name.startswith("module/entry/")


def project_header(name):
    return name.split("/")[0] in FOLDERS


def test_every_folder_has_interpreter_free_code_and_glue():
    names = [name for name, _ in sources()]
    for folder in FOLDERS:
        assert any(is_core(name) for name in names if name.startswith(f"{folder}/")), folder
        assert any(not is_core(name) for name in names if name.startswith(f"{folder}/")), folder


def test_core_includes_neither_the_interpreter_nor_the_glue():
    wrong = [
        (name, header)
        for name, headers in sources()
        if is_core(name)
        for header in headers
        if header == "Python.h" or (project_header(header) and not is_core(header))
    ]
    assert wrong == []


def test_the_frame_includes_no_other_folder():
    wrong = [
        (name, header)
        for name, headers in sources()
        if name.startswith("module/") and not is_entry(name)
        for header in headers
        if project_header(header) and not header.startswith("module/")
    ]
    assert wrong == []


def test_only_the_entry_includes_the_entry():
    wrong = [
        (name, header)
        for name, headers in sources()
        if not is_entry(name)
        for header in headers
        if is_entry(header)
    ]
    assert wrong == []


def test_the_binding_layer_includes_no_product_folder():
    wrong = [
        (name, header)
        for name, headers in sources()
        if name.startswith("binding/")
        for header in headers
        if project_header(header) and header.split("/")[0] not in ("binding", "module")
    ]
    assert wrong == []
