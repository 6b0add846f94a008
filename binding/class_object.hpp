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

// Succeeds when `object` is an instance of the class or a subclass.
Result<void> check_receiver(PyObject* object, ClassDescription& description);

inline constexpr const char* shared_refused_message = "Already mutably borrowed";
inline constexpr const char* exclusive_refused_message = "Already borrowed";

// Takes an instance's access as a Python-facing operation: a refusal is the
// RuntimeError that the caller sees.
template <AccessKind kind>
Result<HeldAccess<kind>> take_access(AccessFlag& flag) {
    auto held = HeldAccess<kind>::take(flag);
    if (!held) {
        return failure(ErrorValue::with_message(
            PyExc_RuntimeError,
            held.error() == AccessRefusal::shared_refused ? shared_refused_message : exclusive_refused_message));
    }
    return std::move(*held);
}

}  // namespace tempolith
