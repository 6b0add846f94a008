// MonotonicClock: seconds on the monotonic clock since construction, minus
// the reset offset.
#include <array>
#include <string_view>

#include "binding/conversion.hpp"
#include "binding/fast_call_entry.hpp"
#include "clocks/clock_object.hpp"
#include "module/core/thread_end.hpp"
#include "module/method_entry.hpp"

namespace tempolith {
namespace {

constexpr CallSignature new_signature{"__new__", "MonotonicClock", {}, 0};
constexpr std::array<std::string_view, 1> get_time_parameters{"applyZero"};
constexpr CallSignature get_time_signature{"getTime", "MonotonicClock", get_time_parameters, 0};

// Anything but a bool: numpy's boolean scalar, whose recognition and truth
// may run Python code, or the error for another type. Under a hold of its
// own, since the read runs without the entry's (guarded_read_call).
[[gnu::noinline]] Result<bool> apply_zero_argument(PyObject* object) {
    const CancellationHold hold;
    return convert_argument("applyZero", object, extract_bool);
}

Result<PyRef> get_time(PyObject* self, BoundSlots<1> slots) {
    return with_clock_access<AccessKind::shared>(self, monotonic_clock_class, [&](const ClockValue& value) -> Result<PyRef> {
        bool apply_zero = true;
        if (slots[0] == Py_False) {
            apply_zero = false;
        } else if (slots[0] != nullptr && slots[0] != Py_True) {
            auto converted = apply_zero_argument(slots[0]);
            if (!converted) {
                return failure(std::move(converted.error()));
            }
            apply_zero = *converted;
        }
        return required(PyFloat_FromDouble(value.time_given(value.creation_instant.elapsed(), apply_zero)));
    });
}

Result<PyRef> get_last_reset_time(PyObject* self) {
    return with_clock_access<AccessKind::shared>(self, monotonic_clock_class, [](const ClockValue& value) {
        return Result<PyRef>(required(PyFloat_FromDouble(value.time_at_last_reset)));
    });
}

// The attribute readers' closure points at one of these.
double ClockValue::* time_at_last_reset_field = &ClockValue::time_at_last_reset;
double ClockValue::* epoch_time_at_last_reset_field = &ClockValue::epoch_time_at_last_reset;

// The interpreter has already checked that the receiver is a MonotonicClock.
Result<PyRef> read_field(PyObject* self, void* closure) {
    const auto field = *static_cast<double ClockValue::**>(closure);
    ClockObject& clock = as_clock(self);
    auto access = take_access<AccessKind::shared>(clock.access);
    if (!access) {
        return failure(std::move(access.error()));
    }
    return required(PyFloat_FromDouble(clock.value.*field));
}

// The reads hold cancellation off only where they fail (guarded_read_call).
constexpr HoldScope read_scope = HoldScope::failure_only;

PyMethodDef methods[] = {
    {"getTime", fast_call_method<get_time_signature, get_time, read_scope>(), METH_FASTCALL | METH_KEYWORDS,
     "getTime($self, applyZero=True)\n--\n\n"},
    {"getLastResetTime", no_args_method<get_last_reset_time, read_scope>(), METH_NOARGS,
     "getLastResetTime($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef attributes[] = {
    {"_timeAtLastReset", &getter_entry<read_field, read_scope>, nullptr, "", &time_at_last_reset_field},
    {"_epochTimeAtLastReset", &getter_entry<read_field, read_scope>, nullptr, "", &epoch_time_at_last_reset_field},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

ClassDescription monotonic_clock_class{
    .name = "MonotonicClock",
    .spec_name = "builtins.MonotonicClock",
    .doc = "MonotonicClock()\n--\n\n",
    .basic_size = clock_instance_size,
    .constructor = &constructor_entry<construct<new_signature>>,
    .methods = methods,
    .getset = attributes,
    .base = nullptr,
};

}  // namespace tempolith
