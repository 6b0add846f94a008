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

// The fast-call binding with keywords, or with a positional count out of
// range; bind_fast_call handles the rest inline.
Result<void> bind_fast_call_with_keywords_or_errors(const CallSignature& signature, PyObject* const* args,
                                                    Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> slots);

// METH_FASTCALL | METH_KEYWORDS: `nargs` positional values, then one value
// per entry of `kwnames` (which may be null).
inline Result<void> bind_fast_call(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames, std::span<PyObject*> slots) {
    // The common call, only positional arguments and as many as the
    // callable takes, cannot fail: bind it without a call or an error value.
    const auto given = static_cast<std::size_t>(nargs);
    if (kwnames == nullptr && given >= signature.required_count && given <= slots.size()) {
        std::copy_n(args, given, slots.begin());
        std::fill(slots.begin() + nargs, slots.end(), nullptr);
        return {};
    }
    return bind_fast_call_with_keywords_or_errors(signature, args, nargs, kwnames, slots);
}

// tp_new: a positional tuple and a keyword dict (which may be null).
Result<void> bind_tuple_dict(const CallSignature& signature, PyObject* args_tuple, PyObject* kwargs_dict,
                             std::span<PyObject*> slots);

}  // namespace tempolith
