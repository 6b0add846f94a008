"""Argument binding of every callable against an independent model of the
binding rules: random mixes of positional and keyword arguments, with the
expected outcome and message computed by the model."""

from dataclasses import dataclass

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st


@dataclass(frozen=True)
class Signature:
    display: str  # how messages name the callable
    parameters: tuple[str, ...]
    required: int
    value: object  # an argument that every parameter accepts without waiting


SIGNATURES = {
    "sleep": Signature("sleep()", ("t",), 1, 0),
    "sleepers": Signature("sleepers()", ("t",), 1, -1.0),
    "MonotonicClock": Signature("MonotonicClock.__new__()", (), 0, None),
    "Clock": Signature("Clock.__new__()", (), 0, None),
    "getTime": Signature("MonotonicClock.getTime()", ("applyZero",), 0, False),
    "Clock.getTime": Signature("MonotonicClock.getTime()", ("applyZero",), 0, True),
    "reset": Signature("Clock.reset()", ("newT",), 0, 0.5),
    "add": Signature("Clock.add()", ("t",), 1, 1.5),
    "addTime": Signature("Clock.addTime()", ("t",), 1, 2),
}

# Names that must never match: near misses of the real ones.
WRONG_NAMES = ["x", "T", "t_", "tt", "applyzero", "ApplyZero", "newt", "new_t", "self", "args", "kwargs", "é", "t\x00"]


def quoted_list(names):
    """'a'; 'a' and 'b'; 'a', 'b', and 'c'."""
    text = f"'{names[0]}'"
    for index, name in enumerate(names[1:], start=1):
        if len(names) > 2:
            text += ","
        text += " and " if index == len(names) - 1 else " "
        text += f"'{name}'"
    return text


def model(signature, positional, keywords):
    """The binding outcome: None for success, else the TypeError message."""
    parameters, count = signature.parameters, len(signature.parameters)
    if positional > count:
        verb = "was" if positional == 1 else "were"
        if signature.required == count:
            takes = f"takes {count} positional arguments"
        else:
            takes = f"takes from {signature.required} to {count} positional arguments"
        return f"{signature.display} {takes} but {positional} {verb} given"
    filled = set(range(positional))
    for keyword in keywords:
        if keyword not in parameters:
            return f"{signature.display} got an unexpected keyword argument '{keyword}'"
        index = parameters.index(keyword)
        if index in filled:
            return f"{signature.display} got multiple values for argument '{keyword}'"
        filled.add(index)
    missing = [parameters[i] for i in range(signature.required) if i not in filled]
    if positional < signature.required and missing:
        noun = "argument" if len(missing) == 1 else "arguments"
        return f"{signature.display} missing {len(missing)} required positional {noun}: {quoted_list(missing)}"
    return None


def target(tempolith, name):
    if name in ("sleep", "sleepers", "MonotonicClock", "Clock"):
        return getattr(tempolith, name)
    if name == "getTime":
        return tempolith.MonotonicClock().getTime
    if name == "Clock.getTime":
        return tempolith.Clock().getTime
    return getattr(tempolith.Clock(), name)


@st.composite
def calls(draw):
    name = draw(st.sampled_from(sorted(SIGNATURES)))
    signature = SIGNATURES[name]
    positional = draw(st.integers(0, 3))
    keywords = draw(
        st.lists(st.sampled_from(list(signature.parameters) + WRONG_NAMES + ["t", "newT", "applyZero"]),
                 unique=True, max_size=4)
    )
    return name, positional, keywords


@settings(max_examples=600, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow])
@given(calls())
def test_binding_agrees_with_the_model(tempolith, call):
    name, positional, keywords = call
    signature = SIGNATURES[name]
    value = signature.value
    expected = model(signature, positional, keywords)
    function = target(tempolith, name)
    arguments = [value] * positional
    keyword_arguments = {keyword: value for keyword in keywords}
    if expected is None:
        function(*arguments, **keyword_arguments)
        return
    with pytest.raises(TypeError) as raised:
        function(*arguments, **keyword_arguments)
    assert type(raised.value) is TypeError
    assert str(raised.value) == expected


def test_model_lists_follow_the_joining_rule():
    assert quoted_list(["a"]) == "'a'"
    assert quoted_list(["a", "b"]) == "'a' and 'b'"
    assert quoted_list(["a", "b", "c"]) == "'a', 'b', and 'c'"
    assert quoted_list(["a", "b", "c", "d"]) == "'a', 'b', 'c', and 'd'"


@settings(max_examples=200, deadline=None, database=None)
@given(st.sampled_from(sorted(SIGNATURES)), st.integers(0, 3), st.data())
def test_binding_is_checked_before_conversion(tempolith, name, positional, data):
    """An argument that cannot convert never changes a binding error: the
    binding outcome comes first."""
    signature = SIGNATURES[name]
    keywords = data.draw(st.lists(st.sampled_from(list(signature.parameters) + WRONG_NAMES), unique=True, max_size=3))
    assume(positional or keywords)
    expected = model(signature, positional, keywords)
    function = target(tempolith, name)
    unconvertible = object()
    with pytest.raises(TypeError) as raised:
        function(*[unconvertible] * positional, **dict.fromkeys(keywords, unconvertible))
    if expected is not None:
        assert str(raised.value) == expected
    else:
        assert str(raised.value).startswith("argument '")
