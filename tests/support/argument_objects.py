"""Argument objects that the binding, hostile-input and leak tests and the
randomized run share, and the interpreter's own conversions and errors for
them (whose wording differs between Python versions)."""

import ctypes

_as_double = ctypes.pythonapi.PyFloat_AsDouble
_as_double.argtypes = [ctypes.py_object]
_as_double.restype = ctypes.c_double


def interpreter_float(value):
    """The interpreter's own float conversion of value (PyFloat_AsDouble),
    which raises what it raises."""
    return _as_double(value)


def interpreter_float_error(value):
    """The exception the interpreter's own float conversion raises for value."""
    try:
        interpreter_float(value)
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


class FloatHook:
    """Converts through __float__ alone."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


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


class FloatRaises:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


class ReentersTheModule:
    """A float conversion that calls into the module before it answers."""

    def __init__(self, inner):
        self.inner = inner

    def __float__(self):
        self.inner()
        return 0.0


class FloatReturnsInt:
    def __float__(self):
        return 2


class IndexRaises:
    def __index__(self):
        raise ValueError("no index")


class BoolRaises:
    def __bool__(self):
        raise ValueError("no truth")


def named_like_numpy_bool(cls, name="bool_", module="numpy"):
    """Gives `cls` the names by which the module takes a type for numpy's
    boolean scalar (its module and its name, nothing else), or others."""
    cls.__module__ = module
    cls.__name__ = cls.__qualname__ = name
    return cls


def renamed(cls, name, module="numpy"):
    """A subclass of `cls` with the names given."""
    return named_like_numpy_bool(type(name, (cls,), {}), name, module)


@named_like_numpy_bool
class NumpyLikeBool:
    """Qualifies as numpy's boolean scalar by its names alone."""

    def __init__(self, truth):
        self.truth = truth

    def __bool__(self):
        if isinstance(self.truth, BaseException):
            raise self.truth
        return self.truth


class NumpyLikeBoolWithoutTruth:
    pass


named_like_numpy_bool(NumpyLikeBoolWithoutTruth, "bool")


class UnprintableKeyword(str):
    def __str__(self):
        raise ValueError("no text")
