/*
 * Makes instances for the constructors of both clock classes. Binding and the clock readings,
 * which can fail, come before allocation, so their errors leave no half-built object behind.
 */
#include "clocks/clock_object.hpp"

#include <memory>

#include "binding/bind_arguments.hpp"

namespace tempolith {

ErrorValue before_epoch_error() { return ErrorValue::with_message(PyExc_RuntimeError, before_epoch_message); }

Result<PyRef> construct_clock(const CallSignature& signature, PyTypeObject* type, PyObject* args,
                              PyObject* kwargs) {
    BoundSlots<0> slots{};
    if (auto bound = bind_tuple_dict(signature, args, kwargs, slots); !bound) {
        return failure(std::move(bound.error()));
    }
    const auto value = ClockValue::start_now();
    if (!value) {
        return failure(before_epoch_error());
    }
    auto instance = allocate_instance(type);
    if (!instance) {
        return instance;
    }
    ClockObject& clock = as_clock(instance->get());
    // Placed by hand because the object's memory does not come from a C++ constructor; the access
    // flag starts free.
    std::construct_at(&clock.value, *value);
    std::construct_at(&clock.access);
    return instance;
}

}  // namespace tempolith
