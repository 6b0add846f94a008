"""Argument objects that the binding, hostile-input and leak tests share,
and the interpreter's own errors for them (whose wording differs between
Python versions)."""

import ctypes


def interpreter_float_error(value):
    """The exception the interpreter's own float conversion raises for value."""
    as_double = ctypes.pythonapi.PyFloat_AsDouble
    as_double.argtypes = [ctypes.py_object]
    as_double.restype = ctypes.c_double
    try:
        as_double(value)
    except Exception as error:
        return error
    raise AssertionError(f"{value!r} converts to a float")


def interpreter_truth_error(value):
    """The exception the interpreter's own truth test raises for value."""
    try:
        bool(value)
    except Exception as error:
        return error
    raise AssertionError(f"{value!r} has a truth value")


class FloatSubclass(float):
    pass


class IndexOnly:
    """Converts through __index__ alone."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class TypeErrorSubclass(TypeError):
    pass


class TypeErrorFromKeyError:
    """A __float__ that raises TypeError('bad') with a KeyError as its cause."""

    cause = KeyError("k")

    def __float__(self):
        raise TypeError("bad") from self.cause


class FloatReturnsStr:
    def __float__(self):
        return "1.5"
