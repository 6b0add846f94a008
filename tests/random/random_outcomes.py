"""What a call of the module may give in the randomized run, and the
checks of it: the float or boolean an argument converts to, or the
exception the call raises instead, with its exact message."""

from dataclasses import dataclass

from argument_objects import interpreter_float
from failure_report import DURATION_FAILURE

UNWRAPPED = "Unwrapped panic from Python code"
READ_REFUSED = "Already mutably borrowed"
CHANGE_REFUSED = "Already borrowed"


def attempt(call):
    """(result, None) or (None, the exception), whatever it is."""
    try:
        return call(), None
    except BaseException as error:  # noqa: BLE001 - every outcome is checked
        return None, error


def refusal_problem(outcome, message):
    """What is wrong with `outcome` where RuntimeError(message) is due."""
    _, error = outcome
    if type(error) is RuntimeError and str(error) == message:
        return None
    return f"expected RuntimeError {message!r}, got {describe_outcome(outcome)}"


def describe_outcome(outcome):
    result, error = outcome
    if error is None:
        return f"the result {result!r}"
    return f"{type(error).__qualname__}({str_or_failure(error)!r})"


def str_or_failure(error):
    try:
        return str(error)
    except Exception:
        return "<str() failed>"


@dataclass(frozen=True)
class Converts:
    value: object


@dataclass(frozen=True)
class Refused:
    """The call raises `kind` with `text`; wrapped: an exact TypeError that
    the call reports as "argument '{name}': {text}", with the conversion
    error's cause and no context."""

    kind: type
    text: str
    wrapped: bool = False
    cause: BaseException | None = None

    def problem(self, error, made, parameter, place, handled):
        text = f"argument '{parameter}': {self.text}" if self.wrapped else self.text
        if type(error) is not self.kind or str_or_failure(error) != text:
            return f"expected {self.kind.__qualname__}({text!r})"
        # The context of any new exception is the one being handled where
        # it is raised (a signal handler's, the interrupted code's).
        if self.wrapped and (error.__cause__ is not self.cause or error.__context__ is not handled):
            return (f"expected the cause {self.cause!r} and the context {handled!r}, "
                    f"got {error.__cause__!r}, {error.__context__!r}")
        return None


@dataclass(frozen=True)
class PassedOn:
    """The very exception that the conversion raised reaches the caller."""

    attribute: str

    def problem(self, error, made, parameter, place, handled):
        if error is getattr(made, self.attribute):
            return None
        return f"expected the conversion's own {getattr(made, self.attribute)!r}"


@dataclass(frozen=True)
class Resumed:
    """An InternalFailure raised in the conversion: the call raises a new
    one with `message`, after the resumed lines on standard error."""

    message: str

    def problem(self, error, made, parameter, place, handled):
        if type(error) is place.failure_class and error is not made.error and error.args == (self.message,):
            return None
        return f"expected a new InternalFailure({self.message!r})"


def interpreter_float_outcome(value):
    """What the interpreter's own float conversion makes of value."""
    try:
        return Converts(interpreter_float(value))
    except TypeError as error:
        if type(error) is TypeError:
            return Refused(TypeError, str(error), wrapped=True, cause=error.__cause__)
        return Refused(type(error), str(error))
    except Exception as error:
        return Refused(type(error), str(error))


def not_a_bool(value):
    name = "'None'" if value is None else f"'{type(value).__qualname__}' object"
    return Refused(TypeError, f"{name} is not an instance of 'bool'", wrapped=True)
