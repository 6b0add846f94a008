"""Calls a native method with a receiver of the wrong type.

The interpreter checks the receiver of a method taken from a class before it
enters the native code, so Python code alone never reaches the module's own
receiver check. Here the method's `PyMethodDef` is taken from a bound method
object and a new builtin method is made around it with any object as
`__self__`; calling that enters the native function directly.
"""

import ctypes

# The method definition pointer follows the object header in a builtin
# method object (PyCFunctionObject.m_ml); the header's size is object's
# basic size on either interpreter build.
_METHOD_DEF_OFFSET = object.__basicsize__

_new_builtin_method = ctypes.pythonapi.PyCFunction_NewEx
_new_builtin_method.restype = ctypes.py_object
_new_builtin_method.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.py_object]


def rebind(bound_method, receiver):
    """`bound_method`'s native function, bound to `receiver` instead."""
    if type(bound_method).__name__ != "builtin_function_or_method":
        raise TypeError(f"not a bound builtin method: {bound_method!r}")
    method_def = ctypes.c_void_p.from_address(id(bound_method) + _METHOD_DEF_OFFSET).value
    rebound = _new_builtin_method(method_def, receiver, None)
    assert rebound.__name__ == bound_method.__name__
    assert rebound.__self__ is receiver
    return rebound
