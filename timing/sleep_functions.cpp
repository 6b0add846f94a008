#include "timing/sleep_functions.hpp"

#include <array>
#include <string_view>

#include "binding/conversion.hpp"
#include "binding/fast_call_entry.hpp"
#include "module/interpreter_release.hpp"
#include "timing/core/accurate_sleep.hpp"

namespace tempolith {
namespace {

constexpr std::array<std::string_view, 1> sleep_parameters{"t"};
constexpr CallSignature sleep_signature{"sleep", "", sleep_parameters, 1};
constexpr CallSignature sleepers_signature{"sleepers", "", sleep_parameters, 1};

// The sleep's wait is the module's one cancellation point. Out of line,
// so that its frame is not on the stack while Python code converts `t`.
[[gnu::noinline]] Result<PyRef> sleep_released(const CancellationHold& hold, double t) {
    const auto slept = with_interpreter_released([&hold, t] {
        auto wait = [t] { return accurate_sleep(t); };
        return hold.allowing_cancel(wait);
    });
    if (!slept) {
        // Reported here, with the interpreter back and cancellation held off
        // again, at the place where the wait failed.
        return failure(ErrorValue::native_failure(slept.error().message, slept.error().where));
    }
    return PyRef::borrow(Py_None);
}

Result<PyRef> sleep_body(const CancellationHold& hold, PyObject*, BoundSlots<1> slots) {
    auto t = convert_argument("t", slots[0], extract_float);
    if (!t) {
        return failure(std::move(t.error()));
    }
    return sleep_released(hold, *t);
}

}  // namespace

PyMethodDef sleepers_entry{"sleepers", fast_call_method<sleepers_signature, sleep_body>(),
                           METH_FASTCALL | METH_KEYWORDS, "sleepers(t)\n--\n\n"};
PyMethodDef sleep_entry{"sleep", fast_call_method<sleep_signature, sleep_body>(), METH_FASTCALL | METH_KEYWORDS,
                        "sleep(t)\n--\n\n"};

}  // namespace tempolith
