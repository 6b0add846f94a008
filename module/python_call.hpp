// Every call from the module into code that may run Python code (a
// conversion method, __str__, the unraisable or exception hooks, the
// finalizer of an object the module drops) goes through calling_python,
// with nothing but calls into the interpreter in `call`.
//
// Cancellation is held off for the call, so a cancel never unwinds the
// module's frames while they hold Python references: it is acted on once the
// module has returned, or in its own wait. The one end that cannot be held
// off, pthread_exit from the Python code, unwinds through the module's
// frames. The thread then leaves pointers into the C stack of the Python
// code behind (its frame chain, its stack references, its critical
// sections), as it does wherever it ends in the interpreter; they stay
// harmless only while that memory is left as it was. So the Python code runs
// below a stretch of unused stack deeper than the cleanups of the module's
// frames and the unwinder between them ever write (under 2 KB measured,
// under 5 KB with the sanitizers), and `call` itself has no cleanup to run.
#pragma once

#include <Python.h>
#include <alloca.h>

#include <cstddef>
#include <type_traits>

#include "module/thread_end.hpp"

namespace tempolith {
namespace python_call_detail {

inline constexpr std::size_t unwinding_reach = 8192;

// Not instrumented for AddressSanitizer, which would fence the stretch with
// poisoned bytes that no epilogue clears when a thread ends through it.
template <class Call>
[[gnu::noinline, gnu::no_sanitize_address]] std::invoke_result_t<Call&> below_unused_stack(Call& call) {
    auto* const unused = static_cast<volatile char*>(alloca(unwinding_reach));
    unused[0] = 0;
    if constexpr (std::is_void_v<std::invoke_result_t<Call&>>) {
        call();
        // Used after the call, so that the stretch is not given up for a
        // tail call.
        asm volatile("" : : "r"(unused) : "memory");
    } else {
        auto result = call();
        asm volatile("" : : "r"(unused) : "memory");
        return result;
    }
}

}  // namespace python_call_detail

template <class Call>
[[gnu::no_sanitize("undefined")]] std::invoke_result_t<Call&> calling_python(Call call) {
    const CancellationHold held;
    try {
        return python_call_detail::below_unused_stack(call);
    } catch (const ThreadEnd&) {
        ending_without_interpreter = PyThreadState_GetUnchecked() == nullptr;
        throw;
    }
}

}  // namespace tempolith
