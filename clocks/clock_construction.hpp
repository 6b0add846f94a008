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

}  // namespace tempolith
