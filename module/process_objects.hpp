// Python objects made once per process and kept until it ends (borrowed).
#pragma once

#include <Python.h>

namespace tempolith {

PyObject* internal_failure_class();
PyObject* all_attribute_name();
PyObject* name_attribute_name();

}  // namespace tempolith
