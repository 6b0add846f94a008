// The constructor shared by both classes.
#pragma once

#include <Python.h>

#include "binding/call_signature.hpp"
#include "module/error_value.hpp"

namespace tempolith {

inline constexpr const char* before_epoch_message = "Uh oh. The system clock took a shit.";

ErrorValue before_epoch_error();

// Binds no arguments, reads the clocks, then allocates an instance of `type`.
Result<PyRef> construct_clock(const CallSignature& signature, PyTypeObject* type, PyObject* args, PyObject* kwargs);

// The constructor body of the class whose __new__ signature is `signature`.
template <const CallSignature& signature>
Result<PyRef> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return construct_clock(signature, type, args, kwargs);
}

}  // namespace tempolith
