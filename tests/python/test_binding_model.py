"""Argument binding of every callable against an independent model of the
binding rules: random mixes of positional and keyword arguments, with the
expected outcome and message computed by the model."""

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

from binding_rules import SIGNATURES as RULES
from binding_rules import binding_error, quoted_list

# Each callable with its signature and an argument that every parameter of
# it accepts without waiting.
CALLABLES = {
    "sleep": (RULES["sleep"], 0),
    "sleepers": (RULES["sleepers"], -1.0),
    "MonotonicClock": (RULES["MonotonicClock"], None),
    "Clock": (RULES["Clock"], None),
    "getTime": (RULES["getTime"], False),
    "Clock.getTime": (RULES["getTime"], True),
    "reset": (RULES["reset"], 0.5),
    "add": (RULES["add"], 1.5),
    "addTime": (RULES["addTime"], 2),
}
SIGNATURES = {name: signature for name, (signature, _) in CALLABLES.items()}

# Names that must never match: near misses of the real ones.
WRONG_NAMES = ["x", "T", "t_", "tt", "applyzero", "ApplyZero", "newt", "new_t", "self", "args", "kwargs", "é", "t\x00"]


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
    value = CALLABLES[name][1]
    expected = binding_error(signature, positional, keywords)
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
    expected = binding_error(signature, positional, keywords)
    function = target(tempolith, name)
    unconvertible = object()
    with pytest.raises(TypeError) as raised:
        function(*[unconvertible] * positional, **dict.fromkeys(keywords, unconvertible))
    if expected is not None:
        assert str(raised.value) == expected
    else:
        assert str(raised.value).startswith("argument '")
