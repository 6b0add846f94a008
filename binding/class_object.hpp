// Class objects built from constant descriptions once per life of the
// interpreter, instance allocation and disposal, the receiver check, and
// the taking of an instance's access.
#pragma once

#include <Python.h>

#include <string_view>

#include "binding/core/access_flag.hpp"
#include "binding/core/first_store_cell.hpp"
#include "module/error_value.hpp"

namespace tempolith {

struct ClassDescription {
    std::string_view name;  // "MonotonicClock"
    const char* spec_name;  // "builtins.MonotonicClock"
    const char* doc;
    Py_ssize_t basic_size;
    newfunc constructor;
    PyMethodDef* methods;
    PyGetSetDef* getset;     // null: the slot is left out
    ClassDescription* base;  // null: object
    // Filled once with a strong reference that is never released; forgotten
    // when the interpreter is finalized (module/interpreter_life_objects.cpp).
    FirstStoreCell<PyObject> cell{};
};

// The class object (borrowed), built at the first need.
Result<PyObject*> get_class_object(ClassDescription& description);

// The class object where it must exist; a failure to build it is reported
// to the unraisable hook and becomes a native failure.
PyObject* required_class_object(ClassDescription& description);

// A zero-filled instance of `type`, which is the class or a subclass.
Result<PyRef> allocate_instance(PyTypeObject* type);

// Py_tp_dealloc of both classes.
void dispose_instance(PyObject* object);

// Whether `object` is an instance of the class or a subclass; where it is
// not, receiver_error is the call's error. A plain answer rather than a
// Result, so that the method's frame, on the stack while its conversion
// runs Python code, keeps no slot for it.
bool is_receiver(PyObject* object, ClassDescription& description);
[[gnu::cold, gnu::noinline]] ErrorValue receiver_error(PyObject* object, ClassDescription& description);

inline constexpr const char* shared_refused_message = "Already mutably borrowed";
inline constexpr const char* exclusive_refused_message = "Already borrowed";

// The RuntimeError that the caller sees for a refused request of `kind`.
template <AccessKind kind>
[[gnu::cold, gnu::noinline]] ErrorValue access_refused_error() {
    return ErrorValue::with_message(PyExc_RuntimeError,
                                    kind == AccessKind::shared ? shared_refused_message : exclusive_refused_message);
}

// Takes an instance's access as a Python-facing operation.
template <AccessKind kind>
Result<HeldAccess<kind>> take_access(AccessFlag& flag) {
    auto held = HeldAccess<kind>::take(flag);
    if (!held) {
        return failure(access_refused_error<kind>());
    }
    return held;
}

}  // namespace tempolith
