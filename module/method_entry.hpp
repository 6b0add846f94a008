// Entry functions with the signatures that the interpreter calls, each
// running a body through the guarded call.
#pragma once

#include <Python.h>

#include "module/core/thread_end.hpp"
#include "module/error_value.hpp"
#include "module/guarded_call.hpp"

namespace tempolith {

using FastCallBody = Result<PyRef> (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// A body that waits, given the entry's hold to allow cancellation for the wait.
using WaitingFastCallBody = Result<PyRef> (*)(const CancellationHold& hold, PyObject* self, PyObject* const* args,
                                              Py_ssize_t nargs, PyObject* kwnames);
using NoArgsBody = Result<PyRef> (*)(PyObject* self);
using GetterBody = Result<PyRef> (*)(PyObject* self, void* closure);
using ConstructorBody = Result<PyRef> (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);

template <FastCallBody body>
PyObject* fast_call_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object_call([&] { return body(self, args, nargs, kwnames); });
}

template <WaitingFastCallBody body>
PyObject* waiting_fast_call_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object_call([&](const CancellationHold& hold) { return body(hold, self, args, nargs, kwnames); });
}

template <NoArgsBody body>
PyObject* no_args_entry(PyObject* self, PyObject*) {
    return guarded_object_call([&] { return body(self); });
}

template <GetterBody body>
PyObject* getter_entry(PyObject* self, void* closure) {
    return guarded_object_call([&] { return body(self, closure); });
}

template <ConstructorBody body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object_call([&] { return body(type, args, kwargs); });
}

// PyMethodDef stores every entry as a PyCFunction; ml_flags tells the
// interpreter the real signature.
template <FastCallBody body>
PyCFunction fast_call_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_call_entry<body>));
}

template <WaitingFastCallBody body>
PyCFunction fast_call_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&waiting_fast_call_entry<body>));
}

template <NoArgsBody body>
PyCFunction no_args_method() {
    return &no_args_entry<body>;
}

}  // namespace tempolith
