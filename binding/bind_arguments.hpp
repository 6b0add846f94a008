// Binding of a call's arguments to the slots of a CallSignature, for both
// calling conventions that the interpreter uses.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <span>

#include "binding/core/call_signature.hpp"
#include "module/error_value.hpp"

namespace tempolith {

// One borrowed reference per parameter, null where the argument was omitted.
template <std::size_t count>
using BoundSlots = std::array<PyObject*, count>;

// The common fast call, only positional arguments, no fewer than the
// callable requires and no more than it takes, which cannot fail: true
// with `slots` filled, or false, with nothing done, for any other call,
// which bind_general_call binds.
template <std::size_t count>
bool bind_positional_only(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames, BoundSlots<count>& slots) {
    const auto given = static_cast<std::size_t>(nargs);
    if (kwnames != nullptr || given < signature.required_count || given > count) {
        return false;
    }
    std::copy_n(args, given, slots.begin());
    std::fill(slots.begin() + nargs, slots.end(), nullptr);
    return true;
}

// METH_FASTCALL | METH_KEYWORDS, any call: `nargs` positional values, then
// one value per entry of `kwnames` (which may be null), into the
// signature's slot_count() slots. Its arguments all go in registers, so
// that the caller's frame holds none of them.
Result<void> bind_general_call(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames, PyObject** slots);

// tp_new: a positional tuple and a keyword dict (which may be null).
Result<void> bind_tuple_dict(const CallSignature& signature, PyObject* args_tuple, PyObject* kwargs_dict,
                             std::span<PyObject*> slots);

}  // namespace tempolith
