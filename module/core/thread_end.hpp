// A thread cancelled with pthread_cancel unwinds its stack as an exception
// of type abi::__forced_unwind, as glibc and libstdc++ document: a handler
// may run cleanups on the way but must rethrow it, since the process aborts
// where it is swallowed. It carries no object: the reference that a handler
// binds is null, so the functions with such a handler are left out of the
// undefined-behaviour sanitizer (no_sanitize("undefined"); g++ ignores a
// narrower "null" on templates).
//
// Every entry from the interpreter holds cancellation off for its whole run
// with one CancellationHold, taken in the guarded call: a cancel that comes
// while the module binds, converts, runs Python code, releases a reference or
// writes a report is acted on at the caller's next cancellation point after
// the module has returned. The one place where a cancel acts inside the
// module is a sleep's wait, which runs with the caller's own cancel state
// (CancellationHold::allowing_cancel) and holds no Python object.
//
// Only the deferred cancel type is supported. A cancel of the asynchronous
// type, or pthread_exit from Python code the module runs, would unwind the
// module's frames wherever they are, and no code with cleanups on the stack
// is safe against that.
#pragma once

#include <cxxabi.h>
#include <pthread.h>

#include <type_traits>

namespace tempolith {

using ThreadEnd = abi::__forced_unwind;

class CancellationHold {
public:
    CancellationHold() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &found_); }
    ~CancellationHold() { pthread_setcancelstate(found_, nullptr); }
    CancellationHold(const CancellationHold&) = delete;
    CancellationHold& operator=(const CancellationHold&) = delete;

    // Runs `wait` with cancellation as the hold found it, so that a cancel
    // acts at the wait's cancellation points, and holds cancellation off
    // again on every way out. A cancel ends the thread from inside: nothing
    // on the frames that it unwinds may touch a Python object.
    template <class Wait>
    std::invoke_result_t<Wait&> allowing_cancel(Wait& wait) const {
        pthread_setcancelstate(found_, nullptr);
        const HoldingAgain holding_again;
        return wait();
    }

private:
    struct HoldingAgain {
        HoldingAgain() = default;
        HoldingAgain(const HoldingAgain&) = delete;
        HoldingAgain& operator=(const HoldingAgain&) = delete;
        ~HoldingAgain() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
    };

    int found_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace tempolith
