"""What a clock holds, as its read-only attributes show it."""


def fields(clock):
    """The clock's reset offset and the wall-clock time of its last reset."""
    return clock._timeAtLastReset, clock._epochTimeAtLastReset
