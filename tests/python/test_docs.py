"""The README's examples stay true: every Python block runs as a program of
its own on this interpreter and ends cleanly, the error table's examples
raise what it says, and its reference names every call of the stub.

A block that is only a fragment is marked with FRAGMENT_MARK on the line
right before it and is not run."""

import ast
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import pytest

from argument_objects import ReentersTheModule

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
STUB = ROOT / "stubs" / "tempolith-stubs" / "__init__.pyi"
FRAGMENT_MARK = "<!-- fragment: not run -->"

FENCE = re.compile(r"^```(?P<info>[^\n`]*)\n(?P<code>.*?)^```$", re.MULTILINE | re.DOTALL)
HEADING = re.compile(r"^#+ (?P<title>.+)$", re.MULTILINE)
# What native code writes to standard error when a call fails inside it;
# the only output a clean run may leave there.
FAILURE_REPORT = re.compile(r"thread '[^'\n]+' failed at [^\n]+:\d+:\n[^\n]*\n")


def python_blocks(text):
    """(heading, code, fragment) for each fenced block whose info string
    names Python, in order; heading is the last one above the block."""
    blocks = []
    for fence in FENCE.finditer(text):
        words = fence["info"].split()
        if not words or words[0] not in ("python", "py"):
            continue
        before = text[: fence.start()]
        headings = HEADING.findall(FENCE.sub("", before))
        lines_before = before.rstrip("\n").splitlines()
        fragment = bool(lines_before) and lines_before[-1].strip() == FRAGMENT_MARK
        blocks.append((headings[-1] if headings else "", fence["code"], fragment))
    return blocks


def section(text, title):
    """The text under the level-2 heading `title`, up to the next one."""
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start : end if end != -1 else len(text)]


README_TEXT = README.read_text()
BLOCKS = python_blocks(README_TEXT)


def block_ids(blocks):
    """Each block's heading, numbered where a section has more than one."""
    ids, seen = [], {}
    for heading, _, _ in blocks:
        seen[heading] = seen.get(heading, 0) + 1
        ids.append(heading if seen[heading] == 1 else f"{heading} ({seen[heading]})")
    return ids


SAMPLE = """\
# Title

```python
print("run")
```

## Part

```sh
# a comment, not a heading
```

<!-- fragment: not run -->
```python
clock.add(1)
```

```sh
make test
```

```python title="second"
print("also run")
```

```
print("no language")
```
"""


def test_blocks_are_found_with_their_headings_and_fragment_marks():
    assert python_blocks(SAMPLE) == [
        ("Title", 'print("run")\n', False),
        ("Part", "clock.add(1)\n", True),
        ("Part", 'print("also run")\n', False),
    ]


def test_every_recipe_is_a_program_that_runs():
    """Each recipe section holds one Python block, and none is a fragment."""
    recipes = section(README_TEXT, "Recipes")
    titles = re.findall(r"^### (.+)$", recipes, re.MULTILINE)
    assert titles
    for title in titles:
        inside = [block for block in python_blocks(recipes) if block[0] == title]
        assert [fragment for _, _, fragment in inside] == [False], title


def module_folder():
    """The folder this process imported tempolith from, for the programs'
    path: a build folder, or the environment's site-packages."""
    import tempolith

    return str(pathlib.Path(tempolith.__file__).parent)


@pytest.mark.parametrize(
    ("code", "fragment"),
    [(code, fragment) for _, code, fragment in BLOCKS],
    ids=block_ids(BLOCKS),
)
def test_block_runs_as_a_program(code, fragment):
    if fragment:
        pytest.skip("marked as a fragment")
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(filter(None, [module_folder(), os.environ.get("PYTHONPATH")]))
    # A folder per call: parallel test threads run the same block at once.
    with tempfile.TemporaryDirectory() as folder:
        program = pathlib.Path(folder) / "example.py"
        program.write_text(code)
        done = subprocess.run(
            [sys.executable, str(program)], cwd=folder, env=environment, capture_output=True, text=True, timeout=120
        )
    assert done.returncode == 0, done.stdout + done.stderr
    # A traceback here is a thread that failed while the program went on.
    assert FAILURE_REPORT.sub("", done.stderr) == "", done.stderr


def error_rows():
    """(example cell, exception name, message) of the Errors table."""
    errors = README_TEXT[README_TEXT.index("\n### Errors\n") :]
    errors = errors[: errors.index("\n### ", 1)]
    rows = []
    for line in errors.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 3 and cells[2].startswith('"'):
            rows.append((cells[0], cells[1].strip("`"), cells[2][1:-1]))
    return rows


ERROR_ROWS = error_rows()
CODE_CELL = re.compile(r"`(?P<code>[^`]+)`")


def message_pattern(message):
    """'…' in the table stands for the interpreter's own text."""
    return re.compile(".+".join(re.escape(part) for part in message.split("…")))


@pytest.mark.parametrize(
    ("example", "exception", "message"),
    [row for row in ERROR_ROWS if CODE_CELL.fullmatch(row[0])],
    ids=[row[0] for row in ERROR_ROWS if CODE_CELL.fullmatch(row[0])],
)
def test_error_table_example_raises_what_it_says(tempolith, example, exception, message):
    import pickle

    names = {name: getattr(tempolith, name) for name in tempolith.__all__}
    names.update(clock=tempolith.Clock(), pickle=pickle)
    with pytest.raises(BaseException) as raised:
        exec(CODE_CELL.fullmatch(example)["code"], names)
    assert type(raised.value).__name__ == exception
    assert message_pattern(message).fullmatch(str(raised.value)), str(raised.value)


def test_error_table_quotes_the_refusals_that_calls_meet(tempolith):
    """The refusals, met here through an argument whose conversion calls the
    clock that the change holds."""
    clock = tempolith.Clock()
    quoted = {cell: message for cell, _, message in ERROR_ROWS}
    for row, inner in (
        ("a read while a change holds the clock", clock.getTime),
        ("a change while another call holds the clock", clock.reset),
    ):
        with pytest.raises(RuntimeError) as refused:
            clock.add(ReentersTheModule(inner))
        assert str(refused.value) == quoted[row]


def stub_calls():
    """(name, parameters, docstring) of each public function, method and
    attribute in the stub; the stub's own helpers start with an underscore."""
    public = [node for node in ast.parse(STUB.read_text()).body if not getattr(node, "name", "_").startswith("_")]
    definitions = [member for node in public for member in getattr(node, "body", [])] + public
    return [
        (
            node.name,
            [argument.arg for argument in node.args.args if argument.arg not in ("self", "cls")],
            ast.get_docstring(node) or "",
        )
        for node in definitions
        if isinstance(node, ast.FunctionDef) and node.name != "__new__"
    ]


def test_reference_names_every_call_and_parameter_of_the_stub():
    reference = section(README_TEXT, "Reference")
    missing = [
        f"{name}({', '.join(parameters)})"
        for name, parameters, _ in stub_calls()
        if f"`{name}" not in reference or any(f"`{parameter}" not in reference for parameter in parameters)
    ]
    assert not missing


def test_stub_docstrings_name_their_parameters():
    missing = [
        f"{name}: {parameter}"
        for name, parameters, docstring in stub_calls()
        for parameter in parameters
        if f"`{parameter}`" not in docstring
    ]
    assert not missing


def heading_anchor(title):
    """The anchor that GitHub gives a heading: lower case, backquotes and
    punctuation dropped, spaces as hyphens."""
    return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")


@pytest.mark.parametrize(
    ("title", "anchor"),
    [
        ("Errors", "errors"),
        ("Catching `InternalFailure`", "catching-internalfailure"),
        ("Handing a clock's time to another process", "handing-a-clocks-time-to-another-process"),
        ("`sleep(t)` and `sleepers(t)`", "sleept-and-sleeperst"),
        ("A long wait that Ctrl-C can interrupt", "a-long-wait-that-ctrl-c-can-interrupt"),
    ],
)
def test_heading_anchor(title, anchor):
    assert heading_anchor(title) == anchor


def test_links_within_the_readme_lead_to_headings():
    anchors = {heading_anchor(title) for title in HEADING.findall(FENCE.sub("", README_TEXT))}
    links = set(re.findall(r"\]\(#([^)]+)\)", README_TEXT))
    assert links
    assert links - anchors == set()
