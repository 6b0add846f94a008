// Runs work with the interpreter released and re-acquires it on every way
// out but one: a thread that ends in the work (a sleep's wait, cancelled)
// ends without it, as a thread cancelled in time.sleep does, so that the
// interpreter stays free for the others. Nothing may touch a Python object
// inside the work, and no Python reference lives on the frames that such an
// end unwinds.
//
// Releasing and taking back the interpreter run under the entry's
// CancellationHold: a thread ended inside them would leave the interpreter's
// lock owned by a dead thread.
#pragma once

#include <Python.h>

#include <type_traits>

#include "module/core/thread_end.hpp"

namespace tempolith {

template <class Work>
[[gnu::no_sanitize("undefined")]] std::invoke_result_t<Work&> with_interpreter_released(Work work) {
    PyThreadState* const state = PyEval_SaveThread();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            PyEval_RestoreThread(state);
        } else {
            auto result = work();
            PyEval_RestoreThread(state);
            return result;
        }
    } catch (const ThreadEnd&) {
        throw;
    } catch (...) {
        PyEval_RestoreThread(state);
        throw;
    }
}

}  // namespace tempolith
