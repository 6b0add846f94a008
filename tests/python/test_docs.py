"""The documentation stays true: every Python block of the README and of the
site's pages, and every program in examples/, runs as a program of its own
on this interpreter and ends cleanly; the error table's examples raise what
it says; the reference names every call of the stub; and every link
between the Markdown files leads to a file and a heading there.

A block that is only a fragment is marked with FRAGMENT_MARK on the line
right before it and is not run."""

import ast
import html.parser
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import pytest

from argument_objects import ReentersTheModule
from children import run_python
from fault_library import LIBRARY as FAULT_LIBRARY, NEWER_GLIBC

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
DOCS = ROOT / "docs"
REFERENCE = DOCS / "reference.md"
RECIPES = DOCS / "recipes.md"
# What the user reads: the front page and the site's pages.
DOCUMENTS = [README, *sorted(DOCS.glob("*.md"))]
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))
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


def sections(text):
    """(title, text) of each level-2 section, up to the next one."""
    parts = re.split(r"^## (.+)\n", FENCE.sub("", text), flags=re.MULTILINE)
    return list(zip(parts[1::2], parts[2::2]))


def name(document):
    return str(document.relative_to(ROOT))


REFERENCE_TEXT = REFERENCE.read_text()
BLOCKS = [(name(document), *block) for document in DOCUMENTS for block in python_blocks(document.read_text())]


def block_ids(blocks):
    """Each block's file and heading, numbered where a section has more
    than one."""
    ids, seen = [], {}
    for document, heading, _, _ in blocks:
        place = f"{document}: {heading}"
        seen[place] = seen.get(place, 0) + 1
        ids.append(place if seen[place] == 1 else f"{place} ({seen[place]})")
    return ids


SAMPLE = """\
# Title

```python
print("run")
```

## Usage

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
        ("Usage", "clock.add(1)\n", True),
        ("Usage", 'print("also run")\n', False),
    ]


INCLUDE = re.compile(r"^```\{literalinclude\} \.\./(?P<path>examples/[^\s`]+)$", re.MULTILINE)


def test_every_recipe_shows_one_example_and_every_example_is_shown():
    """Each recipe is the program in examples/ that its section includes,
    so that the file is the one source of it."""
    text = RECIPES.read_text()
    recipes = re.split(r"^## .+\n", text, flags=re.MULTILINE)[1:]
    assert recipes
    included = [INCLUDE.findall(recipe) for recipe in recipes]
    assert all(len(paths) == 1 for paths in included), included
    assert not python_blocks(text)
    assert sorted(paths[0] for paths in included) == [name(example) for example in EXAMPLES]


def module_folder():
    """The folder this process imported tempolith from, for the programs'
    path: a build folder, or the environment's site-packages."""
    import tempolith

    return str(pathlib.Path(tempolith.__file__).parent)


def run_program(code):
    """Runs `code` as a program file with this interpreter and the module
    under test, and checks that it ends cleanly."""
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


@pytest.mark.parametrize(
    ("code", "fragment"),
    [(code, fragment) for _, _, code, fragment in BLOCKS],
    ids=block_ids(BLOCKS),
)
def test_block_runs_as_a_program(code, fragment):
    if fragment:
        pytest.skip("marked as a fragment")
    run_program(code)


@pytest.mark.parametrize("example", EXAMPLES, ids=[example.name for example in EXAMPLES])
def test_example_runs_as_a_program(example):
    run_program(example.read_text())


# A backslash before punctuation, which Markdown shows as the punctuation
# alone: the messages escape the underscores of `__new__`.
MARKDOWN_ESCAPE = re.compile(r"\\([^\w\s]|_)")


def error_rows():
    """(example cell, exception name, message) of the Errors table."""
    errors = dict(sections(REFERENCE_TEXT))["Errors"]
    rows = []
    for line in errors.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        # The fourth cell says what to do.
        if len(cells) == 4 and cells[2].startswith('"'):
            rows.append((cells[0], cells[1].strip("`"), MARKDOWN_ESCAPE.sub(r"\1", cells[2][1:-1])))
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
    raised = raised_by(tempolith, CODE_CELL.fullmatch(example)["code"])
    assert type(raised).__name__ == exception
    assert message_pattern(message).fullmatch(str(raised)), str(raised)


def raised_by(tempolith, code):
    """What `code`, run with the module's names and `clock` a Clock(),
    raises."""
    import pickle

    names = {name: getattr(tempolith, name) for name in tempolith.__all__}
    names.update(clock=tempolith.Clock(), pickle=pickle)
    with pytest.raises(BaseException) as raised:
        exec(code, names)
    return raised.value


# The rows whose refusal a change meets when its argument's conversion
# calls this method of the clock that the change holds.
REFUSALS = {
    "a read while a change holds the clock": "getTime",
    "a change while another call holds the clock": "reset",
}


def refusal(tempolith, row):
    """str() of the refusal of `row`, met here."""
    clock = tempolith.Clock()
    with pytest.raises(RuntimeError) as refused:
        clock.add(ReentersTheModule(getattr(clock, REFUSALS[row])))
    return str(refused.value)


def test_error_table_quotes_the_refusals_that_calls_meet(tempolith):
    quoted = {cell: message for cell, _, message in ERROR_ROWS}
    for row in REFUSALS:
        assert refusal(tempolith, row) == quoted[row]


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


def test_error_table_has_a_row_for_every_kind_of_error():
    assert {exception for _, exception, _ in ERROR_ROWS} == {
        "TypeError", "OverflowError", "InternalFailure", "AttributeError", "RuntimeError",
    }


def test_reference_names_every_call_and_parameter_of_the_stub():
    reference = REFERENCE_TEXT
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


# A page that shows another file's text as its own (Getting started shows
# the README's).
INCLUDED_PAGE = re.compile(r"^```\{include\} (?P<path>\S+)$", re.MULTILINE)


def anchors(document):
    """The anchors of the headings of `document` and of the files it includes."""
    text = document.read_text()
    own = {heading_anchor(title) for title in HEADING.findall(FENCE.sub("", text))}
    return own.union(*(anchors(document.parent / path) for path in INCLUDED_PAGE.findall(text)))


# A link, not an image (which the site's page check sees loaded).
LINK = re.compile(r"(?<!!)\[[^\]]*\]\((?P<path>[^)#:\s]*)(?:#(?P<anchor>[^)\s]+))?\)")


def test_links_are_found_with_their_anchors_and_images_are_not():
    text = "See [a](x.md#b), ![a plot](i.png), [c\nd](#e), [f](g.md) and [h](https://example.org/#i)."
    assert LINK.findall(text) == [("x.md", "b"), ("", "e"), ("g.md", "")]


GUIDES = [ROOT / "CONTRIBUTING.md", ROOT / "tools" / "README.md"]


@pytest.mark.parametrize("document", [*DOCUMENTS, *GUIDES], ids=name)
def test_links_lead_to_files_and_headings(document):
    """Links to other sites (with a scheme) are left alone."""
    links = LINK.findall(FENCE.sub("", document.read_text()))
    broken = []
    for path, anchor in links:
        target = (document.parent / path).resolve() if path else document
        if not target.exists() or (anchor and anchor not in anchors(target)):
            broken.append(f"{path}#{anchor}")
    assert not broken


# The site that `make docs` built from these pages (tools/tasks.sh), whose
# rendered text is what readers see: MyST reads markup inside a quoted
# message (`__new__` as strong emphasis) that the Markdown tests above pass.
SITE = ROOT / "build" / "docs" / "html"
VOID_TAGS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
# The elements whose own text a quote is written in.
TEXT_TAGS = {"p", "td", "th", "li", "dt", "dd", "figcaption", "caption", "h1", "h2", "h3", "h4", "h5", "h6"}
# The pages that quote the module's messages, and nothing else, in prose.
MESSAGE_PAGES = ["reference.html", "behaviours.html"]
PLACEHOLDER = "…"


class Element:
    def __init__(self, tag, attributes):
        self.tag, self.attributes, self.children = tag, dict(attributes), []

    def elements(self):
        """This element and every one inside it, in document order."""
        yield self
        for child in self.children:
            if isinstance(child, Element):
                yield from child.elements()

    def text(self):
        """The text as rendered: markup dropped, white space collapsed."""
        return " ".join("".join(c if isinstance(c, str) else c.text() for c in self.children).split())

    def classes(self):
        return self.attributes.get("class", "").split()


class TreeBuilder(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open = [Element("document", {})]

    def handle_starttag(self, tag, attributes):
        element = Element(tag, attributes)
        self.open[-1].children.append(element)
        if tag not in VOID_TAGS:
            self.open.append(element)

    def handle_endtag(self, tag):
        if tag in VOID_TAGS:
            return
        while len(self.open) > 1 and self.open.pop().tag != tag:
            pass

    def handle_data(self, data):
        self.open[-1].children.append(data)


def page_content(text):
    """The main content of a built page: the article, without the
    headings' permalinks."""
    builder = TreeBuilder()
    builder.feed(text)
    article = next(e for e in builder.open[0].elements() if e.attributes.get("role") == "main")
    for element in article.elements():
        element.children = [c for c in element.children if not (isinstance(c, Element) and "headerlink" in c.classes())]
    return article


def quotes(content):
    """(text, marked up) of each double-quoted run of prose in `content`:
    quotes inside code do not count, and marked up means that an element
    (emphasis, code, a link) stands between the quotes."""
    found = []
    blocks = [e for e in content.elements() if e.tag in TEXT_TAGS]
    for block in blocks:
        inside, parts, marked = False, [], False
        for child in block.children:
            if isinstance(child, Element):
                if inside:
                    parts.append(child.text())
                    marked = True
                continue
            for index, piece in enumerate(child.split('"')):
                if index > 0:
                    if inside:
                        found.append((" ".join("".join(parts).split()), marked))
                    inside, parts, marked = not inside, [], False
                if inside:
                    parts.append(piece)
    return found


def test_quotes_are_found_with_their_markup_and_code_is_left_out():
    content = page_content(
        '<article role="main"><h2>Errors<a class="headerlink" href="#e">"¶"</a></h2>'
        '<p>Raises "MonotonicClock.<strong>new</strong>() takes 0" and <code>"builtins"</code>,\n'
        'then "Already\n  borrowed".</p><table><tr><td>"x"</td><td><p>"y"</p></td></tr></table></article>'
    )
    assert quotes(content) == [
        ("MonotonicClock.new() takes 0", True), ("Already borrowed", False), ("x", False), ("y", False),
    ]


def built_pages():
    """{name: content} of the built site's pages, or a skip where there is
    no site built from the pages as they are."""
    reference = SITE / "reference.html"
    if not reference.is_file():
        pytest.skip(f"no site at {name(SITE)}: `make docs` builds it")
    newer = [name(document) for document in DOCUMENTS if document.stat().st_mtime > reference.stat().st_mtime]
    if newer:
        pytest.skip(f"the site at {name(SITE)} is older than {', '.join(newer)}: `make docs` builds it anew")
    return {
        page.name: page_content(page.read_text())
        for page in sorted(SITE.glob("*.html"))
        if page.name not in ("genindex.html", "search.html")
    }


def test_built_pages_quote_without_markup():
    marked = [
        f"{page}: {text!r}" for page, content in built_pages().items() for text, markup in quotes(content) if markup
    ]
    assert not marked


def built_error_rows(pages):
    """(example cell, its code if that is all it holds, message) of each row
    of the built Errors table, the message as rendered, without its quotes."""
    errors = next(e for e in pages["reference.html"].elements() if e.attributes.get("id") == "errors")
    rows = []
    for row in (e for e in errors.elements() if e.tag == "tr"):
        cells = [cell for cell in row.children if isinstance(cell, Element) and cell.tag == "td"]
        if not cells:
            continue
        example = cells[0]
        codes = [e for e in example.elements() if e.tag == "code"]
        code = codes[0].text() if len(codes) == 1 and codes[0].text() == example.text() else None
        rows.append((example.text(), code, cells[2].text().removeprefix('"').removesuffix('"')))
    return rows


# The calls that read the wall clock, in a child that sets it before 1970.
BEFORE_1970 = """
import os, tempolith
from tempolith import Clock, MonotonicClock
clock = Clock()
os.environ["TEMPOLITH_FAULT_REALTIME"] = "-1 0"
for call in (MonotonicClock, Clock, clock.reset):
    try:
        call()
    except RuntimeError as refused:
        print(refused)
    else:
        print(f"{call.__name__} raised nothing")
"""


def before_1970_messages():
    """The messages of the calls that read the wall clock, set before 1970
    for the module's calls by the fault library
    (tests/preload/system_call_faults.cpp)."""
    if not FAULT_LIBRARY.is_file() or "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip(f"the wall clock is set before 1970 by {FAULT_LIBRARY}, which this run cannot preload")
    # Such as on an older system, beside a build folder made on a newer one.
    if NEWER_GLIBC is not None:
        pytest.skip(
            f"the wall clock is set before 1970 by {FAULT_LIBRARY}, built for glibc {NEWER_GLIBC}, newer than this "
            "system's"
        )
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(FAULT_LIBRARY)]))
    done = run_python(BEFORE_1970, env={"LD_PRELOAD": preload})
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


@pytest.fixture(scope="module")
def module_messages(tempolith):
    """{example cell: the messages that the module raises for it} of each
    row of the built Errors table, run here, not copied."""
    rows = built_error_rows(built_pages())
    messages = {}
    for example, code, _ in rows:
        if code is not None:
            messages[example] = [str(raised_by(tempolith, code))]
        elif example in REFUSALS:
            messages[example] = [refusal(tempolith, example)]
        elif "before 1970" in example:
            messages[example] = before_1970_messages()
    return messages


def test_built_error_table_shows_the_messages_the_module_raises(module_messages):
    wrong = [
        f"{example}: the page shows {shown!r}, the module raises {raised!r}"
        for example, _, shown in built_error_rows(built_pages())
        for raised in module_messages.get(example, [None])
        if raised is None or not message_pattern(shown).fullmatch(raised)
    ]
    assert not wrong


def test_built_pages_quote_only_what_the_module_raises(module_messages):
    """A quote in the prose of the pages about the module's errors is one of
    its messages or a part of one (a subclass's message names the module's
    class, and "…" stands for the interpreter's text)."""
    raised = [message for messages in module_messages.values() for message in messages]
    pages = built_pages()
    unknown = [
        f"{page}: {text!r}"
        for page in MESSAGE_PAGES
        for text, _ in quotes(pages[page])
        if text != PLACEHOLDER and not any(message_pattern(text).search(message) for message in raised)
    ]
    assert not unknown
