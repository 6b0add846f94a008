"""Recursion through the module, where an argument's __float__ calls the
module again, goes nearly as deep as recursion through float(): the module's
frames around a conversion stay small, and the interpreter's own limit on the
C stack is what ends it, with RecursionError."""

import ctypes
import sys
import threading

import pytest

import tempolith

# Under AddressSanitizer every frame of the module carries red zones.
pytestmark = pytest.mark.skipif(
    hasattr(ctypes.CDLL(None), "__asan_init"), reason="AddressSanitizer makes the module's frames larger"
)


def deepest_level(call, stack_size):
    """The deepest level that `call(x)`, whose x.__float__ calls it again
    with the next level, reaches on a thread with `stack_size` bytes."""
    reached = 0
    failure = []

    class Deeper:
        def __init__(self, level):
            self.level = level

        def __float__(self):
            nonlocal reached
            reached = max(reached, self.level)
            call(Deeper(self.level + 1))
            return -1.0

    def run():
        try:
            call(Deeper(1))
        except RecursionError:
            pass
        except BaseException as error:
            failure.append(error)

    previous = threading.stack_size(stack_size)
    try:
        thread = threading.Thread(target=run)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    assert failure == []
    return reached


CALLS = {
    "sleep": tempolith.sleep,
    "Clock.add": lambda x: tempolith.Clock().add(x),
}


# The interpreter's limit on Python recursion is not reached first: the C
# stack is what limits both.
@pytest.mark.thread_unsafe(reason="sets the process-wide recursion limit and thread stack size")
@pytest.mark.parametrize("stack_size", [256 * 1024, 1024 * 1024])
@pytest.mark.parametrize("call", CALLS)
def test_recursion_through_the_module_goes_about_as_deep_as_through_float(call, stack_size):
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(10**6)
    try:
        through_float = deepest_level(float, stack_size)
        through_module = deepest_level(CALLS[call], stack_size)
    finally:
        sys.setrecursionlimit(limit)
    assert through_float > 50
    # On the optimized builds (g++ and clang++, x86-64 and arm64, with and
    # without the interpreter lock) the module reaches 87 to 93 % of
    # float()'s depth, its frame around a conversion one small frame; the
    # unoptimized build for the debug interpreter, whose every inline
    # function is a frame of its own, reaches 58 %. Frames that hold their
    # error values and Results whole, as the module's once did, leave 60 to
    # 75 % (36 % unoptimized); a stretch of unused stack kept around each
    # call into Python leaves a tenth. The depth is the same in every run of
    # one build.
    numerator, denominator = (1, 2) if hasattr(sys, "gettotalrefcount") else (17, 20)
    assert through_module * denominator >= through_float * numerator, (through_module, through_float)
