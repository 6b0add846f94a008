"""InternalFailure: the class itself, and what happens when Python code
raises one back into the module. The report of a native failure is in
test_failure_paths.py."""

import json
import math
import os
import re

import pytest
from children import run_python, run_pythons
from failure_report import DURATION_FAILURE
from memory_limit import MEMORY_LIMIT, skip_unless_limited


@pytest.fixture(scope="module")
def internal_failure(tempolith):
    try:
        tempolith.sleep(math.nan)
    except BaseException as error:
        return type(error)
    pytest.fail("sleep(nan) did not fail")


def test_class_derives_from_base_exception_only(tempolith, internal_failure):
    assert internal_failure.__name__ == "InternalFailure"
    assert internal_failure.__bases__ == (BaseException,)
    assert not issubclass(internal_failure, Exception)
    # So a handler of ordinary errors lets it pass.
    with pytest.raises(internal_failure):
        try:
            tempolith.sleep(math.nan)
        except Exception:
            pytest.fail("an InternalFailure was caught by 'except Exception'")


def test_class_is_not_exposed_by_the_module(tempolith, internal_failure):
    assert internal_failure.__module__ != "tempolith"
    assert not hasattr(tempolith, "InternalFailure")
    assert all(value is not internal_failure for value in vars(tempolith).values())


def test_docstring_has_two_paragraphs_framed_by_line_breaks(internal_failure):
    doc = internal_failure.__doc__
    assert doc.startswith("\n")
    assert doc.endswith("\n")
    paragraphs = doc.strip("\n").split("\n\n")
    assert len(paragraphs) == 2
    assert all(paragraph.strip() for paragraph in paragraphs)
    assert "BaseException" in paragraphs[1]


# A child makes an InternalFailure (original) with a first native failure;
# a Relay's conversion raises the failure it holds back into the module.
MAKES_A_FAILURE = """
    import json, sys, threading, tempolith
    try:
        tempolith.sleep(float("nan"))
    except BaseException as failure:
        original = failure
    failure_class = type(original)

    class Relay:
        def __init__(self, failure):
            self.failure = failure

        def __float__(self):
            raise self.failure
"""

# The child has a conversion raise `raised` back into the module through
# `call`.
RESUMING = MAKES_A_FAILURE + """
    class Unprintable:
        def __str__(self):
            raise ValueError("no text")

    raised = {raised}
    print("----", file=sys.stderr, flush=True)
    try:
        {call}
    except BaseException as failure:
        print(json.dumps([type(failure) is failure_class, failure is not raised, failure.args]))
    tempolith.Clock().add(1.0)
    tempolith.sleep(0.0001)
"""

# (call, what it raises back, the new failure's args, the last line of its
# traceback on standard error): text that UTF-8 cannot encode shows each
# lone surrogate as three U+FFFD in the args, and escaped, the interpreter's
# way, in the traceback; a message whose str() fails is replaced.
RESUMED = {
    "sleep": ("tempolith.sleep(Relay(raised))", "original", [DURATION_FAILURE], DURATION_FAILURE),
    "reset": ("tempolith.Clock().reset(newT=Relay(raised))", "original", [DURATION_FAILURE], DURATION_FAILURE),
    "nul": ("tempolith.sleep(Relay(raised))", "failure_class('a\\x00b')", ["a\x00b"], "a\x00b"),
    "surrogate": (
        "tempolith.sleep(Relay(raised))",
        "failure_class('a\\ud800b')",
        ["a\ufffd\ufffd\ufffdb"],
        "a\\ud800b",
    ),
    "two-surrogates": (
        "tempolith.sleep(Relay(raised))",
        "failure_class('\\udc80\\ud800')",
        ["\ufffd" * 6],
        "\\udc80\\ud800",
    ),
    "non-ascii": ("tempolith.sleep(Relay(raised))", "failure_class('\u00e9\u2713')", ["\u00e9\u2713"], "\u00e9\u2713"),
    "unprintable": (
        "tempolith.sleep(Relay(raised))",
        "failure_class(Unprintable())",
        ["Unwrapped panic from Python code"],
        None,
    ),
}


@pytest.mark.parametrize(("call", "raised", "args", "last_line"), RESUMED.values(), ids=RESUMED.keys())
def test_internal_failure_raised_by_python_code_is_resumed(call, raised, args, last_line):
    done = run_python(RESUMING.format(call=call, raised=raised))
    assert done.returncode == 0, done.stderr
    # A new InternalFailure of the same class, with the message kept.
    assert json.loads(done.stdout) == [True, True, args]
    _, _, resumption = done.stderr.partition("----\n")
    header, stack_title, *traceback = resumption.splitlines()
    assert re.fullmatch(r"---.+---", header)
    assert stack_title == "Python stack trace below:"
    # The traceback is the original exception's, printed by the interpreter.
    assert traceback[0] == "Traceback (most recent call last):"
    assert any("in __float__" in line for line in traceback)
    if last_line is not None:
        assert re.fullmatch(r"(\w+\.)*InternalFailure: " + re.escape(last_line), traceback[-1])
    # Resuming writes no failure report of its own.
    assert "failed at" not in resumption


# A text of 300 MiB handed back to the module on each route that puts a
# user's text into an error, in a child whose address space is limited to
# what it has mapped once the text is made plus 150 MiB: room for the text
# once, not for a copy of it. An allocator may hold address space in reserve
# beyond what it uses (mimalloc, on 3.14t, enough for the copy): memory is
# filled, then a block given back, which leaves room for the call but not
# for the copy. An InternalFailure resumed from Python code raises the new
# failure with that very text as its message, which needs no copy; a message
# that quotes the text is a new str with the text inside, and a text with a
# lone surrogate is replaced by a copy without it: these find no room and
# raise MemoryError. None ends the process, and the module is usable
# afterwards. The display of the resumed failure goes to a hook that reads
# the exception without formatting it.
HUGE_TEXT = MAKES_A_FAILURE + MEMORY_LIMIT + """
    def hook(kind, value, traceback):
        print("shown", value is raised, flush=True)
    sys.excepthook = hook

    class Named:
        pass

    class Refusing:
        def __float__(self):
            raise TypeError(text)

    def replacing_args(failure):
        failure.args = (text,)
        return failure

    routes = {
        "resumed, args replaced": lambda: replacing_args(original),
        "resumed, new instance": lambda: failure_class(text),
        "resumed, lone surrogate": lambda: failure_class(text),
    }
    calls = {
        "sleep keyword": lambda: tempolith.sleep(**{text: 1}),
        "constructor keyword": lambda: tempolith.Clock(**{text: 1}),
        "conversion TypeError": lambda: tempolith.sleep(Refusing()),
        "type name": lambda: tempolith.MonotonicClock().getTime(Named()),
    }
    route = sys.argv[1]
    # A lone surrogate makes the str two bytes a character.
    text = "x" * (150 << 20) + "\\ud800" if route.endswith("surrogate") else "x" * (300 << 20)
    Named.__qualname__ = text
    raised = routes[route]() if route in routes else None
    call = calls.get(route, lambda: tempolith.sleep(Relay(raised)))
    limit_memory(150 << 20)
    fill_memory()
    del blocks[0]
    print("----", file=sys.stderr, flush=True)
    try:
        call()
    except BaseException as error:
        blocks.clear()
        print(type(error).__name__, text in error.args[0] if error.args else False, flush=True)
    tempolith.Clock().add(1.0)
    tempolith.sleep(0.0001)
    print("usable")
"""

# route -> what the child prints: the display of a resumed failure, then the
# type of what the call raised and whether the text is in its message.
HUGE_TEXT_OUTCOMES = {
    "resumed, args replaced": ["shown True", "InternalFailure True"],
    "resumed, new instance": ["shown True", "InternalFailure True"],
    "resumed, lone surrogate": ["shown True", "MemoryError False"],
    "sleep keyword": ["MemoryError False"],
    "constructor keyword": ["MemoryError False"],
    "conversion TypeError": ["MemoryError False"],
    "type name": ["MemoryError False"],
}


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer runtime owns allocation")
@pytest.mark.thread_unsafe(reason="each child maps over half a gigabyte: one at a time on a shared machine")
@pytest.mark.parametrize("route", HUGE_TEXT_OUTCOMES)
def test_a_huge_text_raises_its_error_or_memory_error_and_never_ends_the_process(route):
    done = run_python(HUGE_TEXT, route)
    skip_unless_limited(done)
    assert (done.returncode, done.stdout.splitlines()) == (0, [*HUGE_TEXT_OUTCOMES[route], "usable"]), (
        done.stderr[-2000:]
    )
    _, _, written = done.stderr.partition("----\n")
    assert "memory allocation of" not in written
    # A resumed failure writes its lines and no failure report.
    assert written.startswith("---") == ("\nPython stack trace below:\n" in written) == route.startswith("resumed")
    assert "failed at" not in written


@pytest.mark.thread_unsafe(reason="reads the process's standard error")
def test_subclass_of_internal_failure_passes_through_unchanged(tempolith, internal_failure, capfd):
    class Derived(internal_failure):
        pass

    raised = Derived("from Python")

    class Relay:
        def __float__(self):
            raise raised

    capfd.readouterr()
    with pytest.raises(Derived) as info:
        tempolith.sleep(Relay())
    assert info.value is raised
    assert "Python stack trace below:" not in capfd.readouterr().err


# A hook that raises while the resumed failure is shown: SystemExit too is
# reported as the interpreter reports any exception of a hook, and the call
# raises its InternalFailure on the thread that made it, which goes on.
FAILING_HOOK = MAKES_A_FAILURE + """
    def hook(*exception):
        raise {hook_raises}

    def call():
        try:
            tempolith.sleep(Relay(original))
        except BaseException as failure:
            print(type(failure) is failure_class, failure.args == original.args, flush=True)

    sys.excepthook = hook
    print("----", file=sys.stderr, flush=True)
    if {in_worker}:
        worker = threading.Thread(target=call)
        worker.start()
        worker.join()
    else:
        call()
    tempolith.Clock().add(1.0)
    print("went on", flush=True)
"""

HOOK_ERRORS = {"SystemExit": ("SystemExit(3)", "SystemExit: 3"), "ValueError": ("ValueError('hook')", "ValueError: hook")}


@pytest.mark.parametrize("in_worker", [False, True], ids=["main thread", "worker thread"])
@pytest.mark.parametrize(("hook_raises", "shown"), HOOK_ERRORS.values(), ids=HOOK_ERRORS.keys())
def test_an_exception_hook_that_raises_is_reported_and_the_program_goes_on(in_worker, hook_raises, shown):
    code = FAILING_HOOK.format(hook_raises=hook_raises, in_worker=in_worker)
    # Ten children: an exit from inside the call ended them at random.
    for done in run_pythons([code] * 10):
        assert (done.returncode, done.stdout) == (0, "True True\nwent on\n"), done.stderr
        _, _, resumption = done.stderr.partition("----\n")
        lines = resumption.splitlines()
        assert lines[1] == "Python stack trace below:"
        hook_part, separator, original_part = "\n".join(lines[2:]).partition("\nOriginal exception was:\n")
        assert separator, resumption
        assert hook_part.startswith("Error in sys.excepthook:\nTraceback (most recent call last):\n")
        assert hook_part.rstrip("\n").endswith(f"\n{shown}")
        assert original_part.startswith("Traceback (most recent call last):\n")
        assert re.fullmatch(r"(\w+\.)*InternalFailure: " + re.escape(DURATION_FAILURE), original_part.splitlines()[-1])


# The resumed failures of several threads shown while other threads replace
# sys.excepthook with a new function each time, which frees the one before:
# each display must hold the hook it calls for the whole call. A hook taken
# as a borrowed reference is freed under the display on the build without
# the interpreter lock: a crash, or an error shown for a hook that was never
# installed, within the first thousands of displays; a report in the module
# under ThreadSanitizer.
REPLACED_HOOK = MAKES_A_FAILURE + """
    shown = []

    def new_hook():
        def hook(*exception):
            shown.append(None)
        return hook

    done = threading.Event()

    def replace():
        while not done.is_set():
            sys.excepthook = new_hook()

    def display():
        for _ in range({rounds}):
            try:
                tempolith.sleep(Relay(failure_class("shown")))
            except BaseException as failure:
                assert type(failure) is failure_class

    sys.excepthook = new_hook()
    print("----", file=sys.stderr, flush=True)
    replacers = [threading.Thread(target=replace) for _ in range(2)]
    displays = [threading.Thread(target=display) for _ in range({threads})]
    for thread in replacers + displays:
        thread.start()
    for thread in displays:
        thread.join()
    done.set()
    for thread in replacers:
        thread.join()
    print(len(shown))
"""


@pytest.mark.threaded
def test_a_hook_replaced_on_another_thread_lives_through_its_display():
    threads, rounds = 4, 5000
    done = run_python(REPLACED_HOOK.format(threads=threads, rounds=rounds))
    assert (done.returncode, done.stdout) == (0, f"{threads * rounds}\n"), done.stderr[-3000:]
    # Only the resumed failures' lines: every display went to a hook of the
    # program's.
    _, _, resumption = done.stderr.partition("----\n")
    lines = resumption.splitlines()
    assert len(lines) == 2 * threads * rounds
    assert all(re.fullmatch(r"---.+---", header) for header in lines[0::2])
    assert set(lines[1::2]) == {"Python stack trace below:"}
