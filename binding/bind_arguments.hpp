// Binding of a call's arguments to the slots of a CallSignature, for both
// calling conventions that the interpreter uses.
#pragma once

#include <Python.h>

#include <array>
#include <span>

#include "binding/call_signature.hpp"
#include "module/error_value.hpp"

namespace tempolith {

// One borrowed reference per parameter, null where the argument was omitted.
template <std::size_t count>
using BoundSlots = std::array<PyObject*, count>;

// METH_FASTCALL | METH_KEYWORDS: `nargs` positional values, then one value
// per entry of `kwnames` (which may be null).
Result<void> bind_fast_call(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, std::span<PyObject*> slots);

// tp_new: a positional tuple and a keyword dict (which may be null).
Result<void> bind_tuple_dict(const CallSignature& signature, PyObject* args_tuple, PyObject* kwargs_dict,
                             std::span<PyObject*> slots);

}  // namespace tempolith
