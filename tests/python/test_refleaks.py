"""Every public path, repeated on the debug interpreter, leaves the total
reference count and the number of live memory blocks flat."""

import json

import pytest

from allocation_sweep import run_sweep
from children import DEBUG_BUILD, DEBUG_PYTHON, DEBUG_RUN_SECONDS, run_on_debug_python

pytestmark = [
    pytest.mark.skipif(
        not (DEBUG_PYTHON and DEBUG_BUILD),
        reason="needs TEMPOLITH_DEBUG_PYTHON and TEMPOLITH_DEBUG_BUILD",
    ),
    pytest.mark.timeout(DEBUG_RUN_SECONDS + 60),
]

SELF_CHECK = "self-check: one reference per call"
# Growth allowed over a counted run (thousands of calls for most paths):
# one leaked reference or block per call is far above it.
ALLOWED_GROWTH = 30


@pytest.fixture(scope="module")
def growth():
    return json.loads(run_on_debug_python("leak_check.py").stdout)


def test_the_check_sees_one_leaked_reference_per_call(growth):
    references, _, calls = growth[SELF_CHECK]
    assert references >= calls


def test_no_public_path_leaks_references_or_blocks(growth):
    leaking = {
        name: {"references": references, "blocks": blocks, "calls": calls}
        for name, (references, blocks, calls) in growth.items()
        if name != SELF_CHECK and (abs(references) > ALLOWED_GROWTH or abs(blocks) > ALLOWED_GROWTH)
    }
    assert not leaking


# Each allocation of the call failing in turn, the call repeated a hundred
# times at each (a leak of one reference per call would grow by 100): the
# references the module holds when an object cannot be made, such as the
# cause handed to an error still to be made, are released on that path too.
@pytest.mark.parametrize(
    "call",
    [
        "sleep()",
        "getTime(1)",
        "sleep(nan)",
        "sleep(__float__ raises TypeError from KeyError)",
        "sleep(__float__ raises InternalFailure)",
        "sleep(__float__ raises InternalFailure with a lone surrogate)",
    ],
)
def test_no_failing_allocation_leaks_references_or_blocks(call):
    results, _ = run_sweep("leak", call)
    leaking = {n: growth for n, (_, growth) in enumerate(results) if max(growth[:2]) > ALLOWED_GROWTH}
    assert not leaking
