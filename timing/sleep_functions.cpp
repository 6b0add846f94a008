#include "timing/sleep_functions.hpp"

#include <pthread.h>

#include <array>
#include <string>
#include <string_view>

#include "binding/bind_arguments.hpp"
#include "binding/conversion.hpp"
#include "module/interpreter_release.hpp"
#include "module/method_entry.hpp"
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
        auto wait = [t] {
            auto waited = accurate_sleep(t);
            if (waited) {
                // A cancel that came while the sleep spun, with no
                // cancellation point of its own. A sleep that failed
                // before waiting is none.
                pthread_testcancel();
            }
            return waited;
        };
        return hold.allowing_cancel(wait);
    });
    if (!slept) {
        native_failure(std::string(slept.error()));
    }
    return PyRef::borrow(Py_None);
}

template <const CallSignature& signature>
Result<PyRef> sleep_body(const CancellationHold& hold, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BoundSlots<1> slots{};
    if (auto bound = bind_fast_call(signature, args, nargs, kwnames, slots); !bound) {
        return failure(std::move(bound.error()));
    }
    auto t = convert_argument("t", slots[0], extract_float);
    if (!t) {
        return failure(std::move(t.error()));
    }
    return sleep_released(hold, *t);
}

}  // namespace

PyMethodDef sleepers_entry{"sleepers", fast_call_method<sleep_body<sleepers_signature>>(),
                           METH_FASTCALL | METH_KEYWORDS, "sleepers(t)\n--\n\n"};
PyMethodDef sleep_entry{"sleep", fast_call_method<sleep_body<sleep_signature>>(), METH_FASTCALL | METH_KEYWORDS,
                        "sleep(t)\n--\n\n"};

}  // namespace tempolith
