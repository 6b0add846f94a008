// The opening shared by the clock methods: check the receiver, take its
// access, then run the work on its value; the access is given back on every
// way out.
#pragma once

#include <Python.h>

#include "binding/access_errors.hpp"
#include "binding/class_object.hpp"
#include "clocks/clock_object.hpp"

namespace tempolith {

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
