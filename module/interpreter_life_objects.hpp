// The Python objects of one life of the main interpreter: made once, on
// first use, and handed out borrowed until that life ends. Py_FinalizeEx
// frees them or leaves them lost, and the cells are then emptied, so that
// an interpreter started again in the same process makes its own.
#pragma once

#include <Python.h>

#include "module/error_value.hpp"

namespace tempolith {

// The InternalFailure class, made on first use. Null, with the
// interpreter's own exception set, when the interpreter cannot make it (out
// of stack or memory), or an ImportError when the forgetting below cannot be
// arranged; a later use tries again.
PyObject* internal_failure_class();
// The class if it has been made, otherwise null: until then nothing can be
// an instance of it, so recognising one never needs to make it.
PyObject* existing_internal_failure_class();
PyObject* all_attribute_name();
PyObject* name_attribute_name();

// Arranges, once in each life of the interpreter, that these objects and the
// class objects are forgotten when the interpreter is finalized; each of them
// arranges it before it is made. Fails with ImportError when the interpreter
// has no room for that arrangement.
Result<void> arrange_forgetting_at_finalization();

// Empties the cells of the module's class objects, without releasing them,
// when the forgetting arranged above runs. Defined where the classes are
// assembled into the module (module.cpp), which alone knows them all.
void forget_class_objects() noexcept;

}  // namespace tempolith
