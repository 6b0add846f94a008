// Python objects that exist once per process: the InternalFailure class and
// the interned attribute names.
#include "module/process_objects.hpp"

#include "module/native_failure.hpp"
#include "module/once_cell.hpp"
#include "module/py_ref.hpp"

namespace tempolith {
namespace {

constexpr const char* internal_failure_doc =
    "\n"
    "The exception raised when native code called from Python fails unrecoverably.\n"
    "\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it\n"
    "typically propagates all the way through the stack and makes the interpreter exit.\n";

// Waits with the interpreter released, so that the building thread can go on.
constexpr auto wait_detached = [](auto wait) {
    PyThreadState* state = PyEval_SaveThread();
    wait();
    PyEval_RestoreThread(state);
};

PyObject* interned(OnceCell<PyObject*>& cell, const char* text) {
    return cell.get(
        [text] {
            PyObject* name = required(PyUnicode_FromString(text)).release();
            PyUnicode_InternInPlace(&name);
            return name;
        },
        wait_detached);
}

}  // namespace

PyObject* internal_failure_class() {
    static OnceCell<PyObject*> cell;
    return cell.get(
        [] {
            PyObject* created = PyErr_NewExceptionWithDoc("tempolith.native.InternalFailure", internal_failure_doc,
                                                          PyExc_BaseException, nullptr);
            if (created == nullptr) {
                PyErr_Clear();
                native_failure("Failed to initialize new exception type.");
            }
            return created;
        },
        wait_detached);
}

PyObject* all_attribute_name() {
    static OnceCell<PyObject*> cell;
    return interned(cell, "__all__");
}

PyObject* name_attribute_name() {
    static OnceCell<PyObject*> cell;
    return interned(cell, "__name__");
}

}  // namespace tempolith
