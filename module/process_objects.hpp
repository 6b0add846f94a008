// Python objects made once per process and kept until it ends (borrowed).
#pragma once

#include <Python.h>

namespace tempolith {

// The InternalFailure class, made on first use. Null, with the
// interpreter's own exception set, when the interpreter cannot make it (out
// of stack or memory); a later use tries again.
PyObject* internal_failure_class();
// The class if it has been made, otherwise null: until then nothing can be
// an instance of it, so recognising one never needs to make it.
PyObject* existing_internal_failure_class();
PyObject* all_attribute_name();
PyObject* name_attribute_name();

}  // namespace tempolith
