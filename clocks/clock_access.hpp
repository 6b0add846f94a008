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
    if (auto checked = check_receiver(self, receiver_class); !checked) {
        return failure(std::move(checked.error()));
    }
    // A change holds its own reference to the receiver for the whole call.
    [[maybe_unused]] const PyRef kept = kind == AccessKind::exclusive ? PyRef::borrow(self) : PyRef();
    ClockObject& clock = as_clock(self);
    auto access = take_access<kind>(clock.access);
    if (!access) {
        return failure(std::move(access.error()));
    }
    return work(clock.value);
}

}  // namespace tempolith
