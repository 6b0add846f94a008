// The end of a thread, by pthread_cancel or pthread_exit, unwinds its stack
// as an exception of type abi::__forced_unwind, as glibc and libstdc++
// document: a handler may run cleanups on the way but must rethrow it, since
// the process aborts where it is swallowed. It carries no object: the
// reference that a handler binds is null, so the functions with such a
// handler are left out of the undefined-behaviour sanitizer
// (no_sanitize("undefined"); g++ ignores a narrower "null" on templates).
//
// Cancellation is held off wherever the module's frames must not be unwound:
// around every call into Python code, while the interpreter is released or
// taken back, while a failure report is written. A cancel that comes then is
// acted on at the next cancellation point after the hold.
#pragma once

#include <cxxabi.h>
#include <pthread.h>

namespace tempolith {

using ThreadEnd = abi::__forced_unwind;

// Set once the end of the calling thread unwinds the module's frames while
// the thread holds no interpreter: their references and critical sections
// are then left as they are, since no object may be touched. Read by every
// reference's destructor, so in the static TLS block, a load away.
[[gnu::tls_model("initial-exec")]] inline thread_local bool ending_without_interpreter = false;

class CancellationHold {
public:
    CancellationHold() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &found_); }
    ~CancellationHold() { pthread_setcancelstate(found_, nullptr); }
    CancellationHold(const CancellationHold&) = delete;
    CancellationHold& operator=(const CancellationHold&) = delete;

private:
    int found_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace tempolith
