"""Argument objects that the binding, hostile-input and leak tests share."""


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
