"""The argument binding rules of the module's callables, as a model
independent of the module: whether a call binds, and the message of the
TypeError when it does not."""

from dataclasses import dataclass


@dataclass(frozen=True)
class Signature:
    display: str  # how messages name the callable
    parameters: tuple[str, ...]
    required: int


# The one sleep under its two names.
SLEEP_FUNCTIONS = ("sleep", "sleepers")

SIGNATURES = {
    "sleep": Signature("sleep()", ("t",), 1),
    "sleepers": Signature("sleepers()", ("t",), 1),
    "MonotonicClock": Signature("MonotonicClock.__new__()", (), 0),
    "Clock": Signature("Clock.__new__()", (), 0),
    "getTime": Signature("MonotonicClock.getTime()", ("applyZero",), 0),
    "reset": Signature("Clock.reset()", ("newT",), 0),
    "add": Signature("Clock.add()", ("t",), 1),
    "addTime": Signature("Clock.addTime()", ("t",), 1),
}


def quoted_list(names):
    """'a'; 'a' and 'b'; 'a', 'b', and 'c'."""
    text = f"'{names[0]}'"
    for index, name in enumerate(names[1:], start=1):
        if len(names) > 2:
            text += ","
        text += " and " if index == len(names) - 1 else " "
        text += f"'{name}'"
    return text


def keyword_text(keyword):
    """The text a keyword is matched by (its str value, whatever its class
    says of itself), or None when it has none in UTF-8: an unpaired
    surrogate, or a key that is no str at all."""
    if not isinstance(keyword, str):
        return None
    try:
        return str.__str__(keyword).encode("utf-8").decode("utf-8")
    except UnicodeEncodeError:
        return None


def shown_text(value):
    """How a message shows an object: its str(), with each unpaired surrogate
    as three U+FFFD, or "<unprintable {type} object>" when str() fails."""
    try:
        text = str(value)
    except Exception:
        return f"<unprintable {type(value).__name__} object>"
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def binding_error(signature, positional, keywords):
    """None when `positional` arguments and `keywords` (in call order) bind,
    else the message of the TypeError."""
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
        text = keyword_text(keyword)
        if text not in parameters:
            return f"{signature.display} got an unexpected keyword argument '{shown_text(keyword)}'"
        index = parameters.index(text)
        if index in filled:
            return f"{signature.display} got multiple values for argument '{text}'"
        filled.add(index)
    missing = [parameters[i] for i in range(signature.required) if i not in filled]
    if positional < signature.required and missing:
        noun = "argument" if len(missing) == 1 else "arguments"
        return f"{signature.display} missing {len(missing)} required positional {noun}: {quoted_list(missing)}"
    return None
