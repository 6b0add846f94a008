// Runs work with the interpreter released and re-acquires it on every way
// out but one: a thread that ends in the work ends without it, as a thread
// cancelled in time.sleep does, so that the interpreter stays free for the
// others. Nothing may touch a Python object inside the work, so no Python
// reference lives on the frames that such an end unwinds.
//
// A cancel acts in the work's own cancellation points, where the caller
// allows cancellation, and at the explicit one after the work, so that one
// that came while the work had none (the spin of a sleep) ends the thread
// before it takes the interpreter back. Releasing and taking back the
// interpreter wait with cancellation held off: a thread ended inside them
// would leave the interpreter's lock owned by a dead thread.
#pragma once

#include <Python.h>
#include <pthread.h>

#include <type_traits>

#include "module/thread_end.hpp"

namespace tempolith {

template <class Work>
[[gnu::no_sanitize("undefined")]] std::invoke_result_t<Work&> with_interpreter_released(Work work) {
    PyThreadState* state = nullptr;
    {
        const CancellationHold releasing;
        state = PyEval_SaveThread();
    }
    const auto take_back = [state] {
        const CancellationHold taking_back;
        PyEval_RestoreThread(state);
    };
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            pthread_testcancel();
            take_back();
        } else {
            auto result = work();
            pthread_testcancel();
            take_back();
            return result;
        }
    } catch (const ThreadEnd&) {
        throw;
    } catch (...) {
        take_back();
        throw;
    }
}

}  // namespace tempolith
