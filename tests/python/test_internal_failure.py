"""InternalFailure: the class itself, the report of a native failure, and what
happens when Python code raises one back into the module."""

import json
import math
import os
import subprocess
import sys
import textwrap

import pytest

TOO_BIG_OR_NAN = "cannot convert float seconds to Duration: value is either too big or NaN"
MARKER = "=== end of setup ==="
# The start of a child's program: failure_class is InternalFailure, taken
# from a first native failure.
WITH_FAILURE_CLASS = """
        import json, sys, tempolith
        try:
            tempolith.sleep(float("nan"))
        except BaseException as error:
            failure_class = type(error)
"""


@pytest.fixture(scope="module")
def internal_failure(tempolith):
    try:
        tempolith.sleep(math.nan)
    except BaseException as error:
        return type(error)
    pytest.fail("sleep(nan) did not fail")


def run_python(tempolith, program):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(tempolith.__file__))
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(program)],
        env=env,
        capture_output=True,
        text=True,
        timeout=30,
        check=False,
    )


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


def test_native_failure_is_reported_on_stderr_and_the_process_goes_on(tempolith):
    result = run_python(
        tempolith,
        f"""
        import sys, tempolith
        print({MARKER!r}, file=sys.stderr, flush=True)
        try:
            tempolith.sleep(float("nan"))
        except BaseException as error:
            print(type(error).__name__, str(error))
        tempolith.sleep(0.0001)
        print("after")
        """,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"InternalFailure {TOO_BIG_OR_NAN}\nafter\n"
    assert result.stderr.startswith(MARKER + "\n")
    assert TOO_BIG_OR_NAN in result.stderr.removeprefix(MARKER)


def test_internal_failure_raised_by_python_code_is_resumed(tempolith):
    result = run_python(
        tempolith,
        f"""
        import json, sys, tempolith
        try:
            tempolith.sleep(float("nan"))
        except BaseException as error:
            earlier = error

        class Relay:
            def __float__(self):
                raise earlier

        print({MARKER!r}, file=sys.stderr, flush=True)
        try:
            tempolith.sleep(Relay())
        except BaseException as error:
            resumed = error
        print(json.dumps({{
            "same_class": type(resumed) is type(earlier),
            "new_instance": resumed is not earlier,
            "args": resumed.args,
        }}))
        """,
    )
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {
        "same_class": True,
        "new_instance": True,
        "args": [TOO_BIG_OR_NAN],
    }
    _, _, resumption = result.stderr.partition(MARKER + "\n")
    lines = resumption.splitlines()
    header, stack_title, *traceback = lines
    assert header.startswith("---") and header.endswith("---")
    assert len(header) > 6
    assert stack_title == "Python stack trace below:"
    assert traceback[0] == "Traceback (most recent call last):"
    assert any("in __float__" in line for line in traceback)
    assert traceback[-1].endswith(f"InternalFailure: {TOO_BIG_OR_NAN}")


# (message raised by Python code, message of the new InternalFailure): text
# that UTF-8 cannot encode shows each lone surrogate as three U+FFFD.
WHOLE_MESSAGES = [
    ("a\x00b", "a\x00b"),
    ("a\ud800b", "a\ufffd\ufffd\ufffdb"),
    ("\udc80\ud800", "\ufffd" * 6),
    ("\u00e9\u2713", "\u00e9\u2713"),
]


@pytest.mark.parametrize(("message", "kept"), WHOLE_MESSAGES, ids=["nul", "surrogate", "two-surrogates", "non-ascii"])
def test_resumed_internal_failure_keeps_its_whole_message(tempolith, message, kept):
    result = run_python(
        tempolith,
        WITH_FAILURE_CLASS
        + f"""
        class Relay:
            def __float__(self):
                raise failure_class({message!r})

        print({MARKER!r}, file=sys.stderr, flush=True)
        try:
            tempolith.sleep(Relay())
        except BaseException as error:
            print(json.dumps([type(error) is failure_class, error.args]))
        """,
    )
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == [True, [kept]]
    _, _, resumption = result.stderr.partition(MARKER + "\n")
    lines = resumption.splitlines()
    assert lines[1] == "Python stack trace below:"
    # The traceback is the original exception's, printed the interpreter's
    # way: a surrogate appears escaped, not replaced.
    printed = message.encode("utf-8", "backslashreplace").decode("utf-8")
    assert lines[-1].endswith(f"InternalFailure: {printed}")


def test_internal_failure_whose_str_fails_is_resumed_with_a_fixed_message(tempolith):
    result = run_python(
        tempolith,
        WITH_FAILURE_CLASS
        + f"""
        class Relay:
            def __float__(self):
                error = failure_class("unused")
                error.args = (Unprintable(),)
                raise error

        class Unprintable:
            def __str__(self):
                raise ValueError("no text")

        try:
            tempolith.sleep(Relay())
        except BaseException as error:
            print(type(error) is failure_class, error.args)
        """,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True ('Unwrapped panic from Python code',)\n"
    assert "Python stack trace below:" in result.stderr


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
