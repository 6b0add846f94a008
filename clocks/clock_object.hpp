// The class objects of MonotonicClock and Clock and what their entries
// share: the instance record, its construction, and the opening of every
// method, which checks the receiver and takes its access.
#pragma once

#include <Python.h>

#include <array>

#include "binding/class_object.hpp"
#include "binding/core/access_flag.hpp"
#include "binding/core/call_signature.hpp"
#include "binding/core/instance_size.hpp"
#include "clocks/core/clock_value.hpp"
#include "module/error_value.hpp"

namespace tempolith {

extern ClassDescription monotonic_clock_class;
extern ClassDescription clock_class;

// In the order of registration: the base first.
inline constexpr std::array<ClassDescription*, 2> clock_classes{&monotonic_clock_class, &clock_class};

// The instance record shared by both classes and their Python subclasses:
// the object header, the clock's value and its access flag. Instances are
// allocated larger than the record, so that threads reading clocks made one
// after another do not meet on a cache line.
struct ClockObject {
    PyObject header;
    ClockValue value;
    AccessFlag access;
};

inline constexpr Py_ssize_t clock_instance_size =
    static_cast<Py_ssize_t>(size_apart(sizeof(ClockObject), alignof(ClockObject)));

inline ClockObject& as_clock(PyObject* object) { return *reinterpret_cast<ClockObject*>(object); }

inline constexpr const char* before_epoch_message = "Uh oh. The system clock took a shit.";

ErrorValue before_epoch_error();

// The constructor shared by both classes: binds no arguments, reads the
// clocks, then allocates an instance of `type`.
Result<PyRef> construct_clock(const CallSignature& signature, PyTypeObject* type, PyObject* args, PyObject* kwargs);

// The constructor body of the class whose __new__ signature is `signature`.
template <const CallSignature& signature>
Result<PyRef> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return construct_clock(signature, type, args, kwargs);
}

// Checks the receiver, takes its access, then runs the work on its value;
// the access is given back on every way out.
template <AccessKind kind, class Work>
Result<PyRef> with_clock_access(PyObject* self, ClassDescription& receiver_class, Work&& work) {
    if (!is_receiver(self, receiver_class)) {
        return failure(receiver_error(self, receiver_class));
    }
    // A change holds its own reference to the receiver for the whole call.
    [[maybe_unused]] const PyRef kept = kind == AccessKind::exclusive ? PyRef::borrow(self) : PyRef();
    ClockObject& clock = as_clock(self);
    // The guard alone, not a Result: the work's conversion may run Python
    // code with this frame on the stack.
    const auto access = HeldAccess<kind>::take(clock.access);
    if (!access) {
        return failure(access_refused_error<kind>());
    }
    return work(clock.value);
}

}  // namespace tempolith
