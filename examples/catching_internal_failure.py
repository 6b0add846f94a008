import math

import tempolith


def _internal_failure_class():
    try:
        tempolith.sleep(float("nan"))
    except BaseException as failure:
        return type(failure)


InternalFailure = _internal_failure_class()


def checked_sleep(seconds):
    """tempolith.sleep, with ValueError for a duration it cannot wait."""
    if not math.isfinite(seconds) or seconds >= 2**64:
        raise ValueError(f"cannot sleep {seconds!r} seconds")
    tempolith.sleep(seconds)


try:
    tempolith.sleep(float("inf"))
except InternalFailure as failure:
    print("caught:", failure)

try:
    checked_sleep(float("inf"))
except ValueError as error:
    print("refused:", error)
