// Entry functions with the signatures that the interpreter calls, each
// running a body through the guarded call. The fast-call entries, which
// bind their arguments first, are in binding/fast_call_entry.hpp.
#pragma once

#include <Python.h>

#include "module/core/thread_end.hpp"
#include "module/error_value.hpp"
#include "module/guarded_call.hpp"

namespace tempolith {

using NoArgsBody = Result<PyRef> (*)(PyObject* self);
using GetterBody = Result<PyRef> (*)(PyObject* self, void* closure);
using ConstructorBody = Result<PyRef> (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);

template <NoArgsBody body, HoldScope scope = HoldScope::whole_entry>
PyObject* no_args_entry(PyObject* self, PyObject*) {
    return guarded_call_in_scope<scope>([&] { return body(self); });
}

template <GetterBody body, HoldScope scope = HoldScope::whole_entry>
PyObject* getter_entry(PyObject* self, void* closure) {
    return guarded_call_in_scope<scope>([&] { return body(self, closure); });
}

template <ConstructorBody body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object_call([&] { return body(type, args, kwargs); });
}

template <NoArgsBody body, HoldScope scope = HoldScope::whole_entry>
PyCFunction no_args_method() {
    return &no_args_entry<body, scope>;
}

}  // namespace tempolith
