// The entry of a METH_FASTCALL | METH_KEYWORDS function or method: its
// arguments bound to the callable's CallSignature, then its body run
// through the guarded call with the bound slots.
//
// The common call, only positional arguments, no fewer than the callable
// requires and no more than it takes, is bound inline before anything
// else: it cannot fail, runs no Python code and touches no reference, so
// it needs no hold. Any other call goes to the general entry, which binds
// it under the hold, a clock's read's too. The frame of the common entry is then on the stack
// while the body's conversion runs Python code (an argument's __float__,
// which may call the module again) and holds no binding state: recursion
// through the module goes about as deep as through float().
#pragma once

#include <Python.h>

#include <type_traits>

#include "binding/bind_arguments.hpp"
#include "module/guarded_call.hpp"

namespace tempolith {

template <const CallSignature& signature>
using SignatureSlots = BoundSlots<signature.positional_names.size()>;

// Runs `body` with the bound arguments, and with the entry's hold first
// where it takes one (a body that waits, to allow cancellation for the
// wait alone).
template <auto body, class Slots>
Result<PyRef> run_bound_body(const CancellationHold& hold, PyObject* self, Slots slots) {
    if constexpr (std::is_invocable_v<decltype(body), const CancellationHold&, PyObject*, Slots>) {
        return body(hold, self, slots);
    } else {
        return body(self, slots);
    }
}

// Keywords, or a positional count out of range: bound under the hold,
// where a binding error is made and raised.
template <const CallSignature& signature, auto body>
[[gnu::noinline]] PyObject* general_fast_call_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                    PyObject* kwnames) {
    return guarded_object_call([&](const CancellationHold& hold) -> Result<PyRef> {
        SignatureSlots<signature> slots{};
        if (auto bound = bind_general_call(signature, args, nargs, kwnames, slots.data()); !bound) {
            return failure(std::move(bound.error()));
        }
        return run_bound_body<body>(hold, self, slots);
    });
}

// Flattened: the body and what it calls in its own sources are one frame,
// for every compiler's inlining choices alike. A clock's read holds
// cancellation off only where it fails (HoldScope, guarded_call.hpp).
template <const CallSignature& signature, auto body, HoldScope scope>
[[gnu::flatten]] PyObject* fast_call_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
    SignatureSlots<signature> slots{};
    if (!bind_positional_only(signature, args, nargs, kwnames, slots)) [[unlikely]] {
        return general_fast_call_entry<signature, body>(self, args, nargs, kwnames);
    }
    if constexpr (scope == HoldScope::failure_only) {
        return guarded_read_call([&] { return body(self, slots); });
    } else {
        return guarded_object_call(
            [&](const CancellationHold& hold) { return run_bound_body<body>(hold, self, slots); });
    }
}

// PyMethodDef stores every entry as a PyCFunction; ml_flags tells the
// interpreter the real signature.
template <const CallSignature& signature, auto body, HoldScope scope = HoldScope::whole_entry>
PyCFunction fast_call_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_call_entry<signature, body, scope>));
}

}  // namespace tempolith
