// Clock: a MonotonicClock that can be reset and shifted.
#include <array>
#include <string_view>

#include "binding/conversion.hpp"
#include "binding/fast_call_entry.hpp"
#include "clocks/clock_object.hpp"
#include "module/method_entry.hpp"

namespace tempolith {
namespace {

constexpr CallSignature new_signature{"__new__", "Clock", {}, 0};
constexpr std::array<std::string_view, 1> reset_parameters{"newT"};
constexpr std::array<std::string_view, 1> shift_parameters{"t"};
// A required count of 0 lets newT be left out, which reaches the body as a null slot; add and
// addTime require their one argument.
constexpr CallSignature reset_signature{"reset", "Clock", reset_parameters, 0};
constexpr CallSignature add_signature{"add", "Clock", shift_parameters, 1};
constexpr CallSignature add_time_signature{"addTime", "Clock", shift_parameters, 1};

// Runs `change` on the value under exclusive access, with the one float
// parameter `name`. Only reset's newT may be omitted; it means +0.0.
template <class Change>
Result<PyRef> change_clock(std::string_view name, PyObject* self, BoundSlots<1> slots, Change change) {
    // Exclusive access covers the conversion too. If the argument's __float__ calls back into the
    // same clock, that inner call is refused at once instead of seeing or making a change midway.
    return with_clock_access<AccessKind::exclusive>(self, clock_class, [&](ClockValue& value) -> Result<PyRef> {
        double argument = 0.0;
        if (slots[0] != nullptr) {
            // Conversion finishes before the value is touched, so an argument that cannot be
            // converted leaves the clock as it was.
            auto converted = convert_argument(name, slots[0], extract_float);
            if (!converted) {
                return failure(std::move(converted.error()));
            }
            argument = *converted;
        }
        if (auto changed = change(value, argument); !changed) {
            return failure(std::move(changed.error()));
        }
        return PyRef::borrow(Py_None);
    });
}

Result<PyRef> reset(PyObject* self, BoundSlots<1> slots) {
    return change_clock("newT", self, slots, [](ClockValue& value, double new_t) -> Result<void> {
        // Elapsed time is read after the argument is converted, so time spent in __float__ counts
        // towards it. With 5 s elapsed and newT 2 the offset becomes 7, and getTime at that moment
        // gives 5 - 7 = -2.
        const Duration elapsed = value.creation_instant.elapsed();
        // The wall-clock reader is passed as a function, not as a result, so that it runs after
        // the new offset is stored.
        if (!value.reset(new_t, elapsed, epoch_seconds_now)) {
            return failure(before_epoch_error());
        }
        return {};
    });
}

// Raising the offset lowers later readings: at 12 s elapsed, an offset of 7 reads 5, and after
// add(3) it reads 2. The epoch value moves by the same amount.
Result<PyRef> add(PyObject* self, BoundSlots<1> slots) {
    return change_clock("t", self, slots, [](ClockValue& value, double t) {
        value.add(t);
        return Result<void>{};
    });
}

// The opposite sign to add: addTime(3) takes an offset of 7 to 4, so 12 s elapsed reads 8 instead
// of 5.
Result<PyRef> add_time(PyObject* self, BoundSlots<1> slots) {
    return change_clock("t", self, slots, [](ClockValue& value, double t) {
        value.add_time(t);
        return Result<void>{};
    });
}

// The flags must match the entries' real parameters, because fast_call_method casts their type
// away. The null row ends the table.
PyMethodDef methods[] = {
    {"reset", fast_call_method<reset_signature, reset>(), METH_FASTCALL | METH_KEYWORDS, "reset($self, newT=0)\n--\n\n"},
    {"addTime", fast_call_method<add_time_signature, add_time>(), METH_FASTCALL | METH_KEYWORDS, "addTime($self, t)\n--\n\n"},
    {"add", fast_call_method<add_signature, add>(), METH_FASTCALL | METH_KEYWORDS, "add($self, t)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The base supplies the reading methods and attributes, so only the changing methods are listed
// here. Both classes share one record and therefore one size.
ClassDescription clock_class{
    .name = "Clock",
    .spec_name = "builtins.Clock",
    .doc = "Clock()\n--\n\n",
    .basic_size = clock_instance_size,
    .constructor = &constructor_entry<construct<new_signature>>,
    .methods = methods,
    .getset = nullptr,
    .base = &monotonic_clock_class,
};

}  // namespace tempolith
