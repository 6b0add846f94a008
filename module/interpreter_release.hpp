// Releases the interpreter for a scope and re-acquires it on every way out.
// Nothing may touch a Python object inside the scope.
#pragma once

#include <Python.h>

namespace tempolith {

class InterpreterReleased {
public:
    InterpreterReleased() : state_(PyEval_SaveThread()) {}
    ~InterpreterReleased() { PyEval_RestoreThread(state_); }
    InterpreterReleased(const InterpreterReleased&) = delete;
    InterpreterReleased& operator=(const InterpreterReleased&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace tempolith
