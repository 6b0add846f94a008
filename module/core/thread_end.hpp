// Thread ends: every rule the module keeps for them, and where each is
// enforced. The contributor guide's "Thread ends" says the same for
// readers of the tree; the user's promise is docs/behaviours.md.
//
// A thread cancelled with pthread_cancel unwinds its stack as an exception
// of type abi::__forced_unwind (ThreadEnd), as glibc and libstdc++
// document: a handler may run cleanups on the way but must rethrow it,
// since the process aborts where it is swallowed. It carries no object: the
// reference that a handler binds is null, so the functions with such a
// handler are left out of the undefined-behaviour sanitizer
// (no_sanitize("undefined"); g++ ignores a narrower "null" on templates).
//
// What holds, for the deferred cancel type:
//  - One hold per entry. Every entry from the interpreter holds
//    cancellation off for its whole run with one CancellationHold, taken in
//    the guarded call (guarded_call.hpp): a cancel that comes while the
//    module binds, converts, runs Python code, releases a reference or
//    writes a report acts at the caller's next cancellation point after the
//    module has returned. Only the binding of the common fast call comes
//    before it (binding/fast_call_entry.hpp): it calls nothing. A clock's
//    read (getTime, getLastResetTime, the attribute readers) reaches no
//    cancellation point where it succeeds and runs without the hold; it
//    takes one where it converts a numpy boolean, which may run Python
//    code, and where it fails (guarded_read_call, guarded_call.hpp).
//  - One cancellation point: a sleep's wait (timing/sleep_functions.cpp),
//    run through CancellationHold::allowing_cancel with the caller's own
//    cancel state, which also acts on a cancel that came while the wait
//    spun. Nothing on the frames that such an end unwinds holds a Python
//    object, and the wait runs with the interpreter released
//    (interpreter_release.hpp), which a thread that ends there does not
//    take back: it ends without the interpreter, as one cancelled in
//    time.sleep does. No report is written inside the wait: a failure of
//    the clock or of nanosleep there comes out of accurate_sleep as a
//    value, and is reported once the interpreter is back, under the hold.
//  - Every report's write holds cancellation off itself as well
//    (write_in_place, native_failure.cpp), so that no thread ends owning
//    the lock of standard error, wherever a report comes from.
//  - A thread's end is never swallowed: every catch (...) lets a ThreadEnd
//    through first (native_trap.cpp, guarded_call.cpp,
//    interpreter_release.hpp).
//
// Not supported: a cancel of the asynchronous type, or pthread_exit from
// Python code the module runs, would unwind the module's frames wherever
// they are, and no code with cleanups on the stack is safe against that;
// nor fork while another thread holds a clock's access, which the child
// then never gets back.
#pragma once

#include <cxxabi.h>
#include <pthread.h>

#include <concepts>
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
    // again on every way out. Where the wait went through (its result is
    // true), a cancel that came while it spun, at no cancellation point,
    // acts here; a wait that failed is none, since its failure is yet to be
    // reported, and such a cancel acts at the caller's next cancellation
    // point. A cancel ends the thread from inside: nothing on the frames
    // that it unwinds may touch a Python object.
    template <class Wait>
        requires std::constructible_from<bool, std::invoke_result_t<Wait&>>
    std::invoke_result_t<Wait&> allowing_cancel(Wait& wait) const {
        pthread_setcancelstate(found_, nullptr);
        const HoldingAgain holding_again;
        auto waited = wait();
        if (waited) {
            pthread_testcancel();
        }
        return waited;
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
