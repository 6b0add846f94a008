// The steps of the module's execution step: each adds one public name to
// the module and to its __all__.
#pragma once

#include <Python.h>

#include <string_view>

#include "binding/class_object.hpp"
#include "module/error_value.hpp"

namespace tempolith {

Result<PyRef> module_all_list(PyObject* module);
Result<void> register_member(PyObject* module, PyObject* name, PyObject* value);
Result<void> register_function(PyObject* module, PyMethodDef& entry);
Result<void> register_class(PyObject* module, ClassDescription& description);

}  // namespace tempolith
