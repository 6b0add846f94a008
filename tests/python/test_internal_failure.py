"""InternalFailure: the class itself, and what happens when Python code
raises one back into the module. The report of a native failure is in
test_failure_paths.py."""

import json
import math
import re

import pytest
from children import run_python
from failure_report import DURATION_FAILURE


@pytest.fixture(scope="module")
def internal_failure(tempolith):
    try:
        tempolith.sleep(math.nan)
    except BaseException as error:
        return type(error)
    pytest.fail("sleep(nan) did not fail")


def test_class_derives_from_base_exception_only(internal_failure):
    assert internal_failure.__name__ == "InternalFailure"
    assert internal_failure.__bases__ == (BaseException,)
    assert not issubclass(internal_failure, Exception)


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


# A child makes an InternalFailure (original) with a first native failure,
# then has a conversion raise `raised` back into the module through `call`.
RESUMING = """
    import json, sys, tempolith
    try:
        tempolith.sleep(float("nan"))
    except BaseException as failure:
        original = failure
    failure_class = type(original)

    class Unprintable:
        def __str__(self):
            raise ValueError("no text")

    class Relay:
        def __init__(self, failure):
            self.failure = failure

        def __float__(self):
            raise self.failure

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
