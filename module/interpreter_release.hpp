// Runs work with the interpreter released and re-acquires it on every way
// out but one: a thread cancelled in the work ends without it, as a thread
// cancelled in time.sleep does, so that the interpreter stays free for the
// others. Nothing may touch a Python object inside the work.
#pragma once

#include <Python.h>

#include <type_traits>

#include "module/thread_end.hpp"

namespace tempolith {

template <class Work>
std::invoke_result_t<Work&> with_interpreter_released(Work work) {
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
    } catch (...) {
        if (!unwinding_for_thread_end()) {
            PyEval_RestoreThread(state);
        }
        throw;
    }
}

}  // namespace tempolith
