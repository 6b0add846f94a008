// Python objects that exist once per process: the InternalFailure class and
// the interned attribute names.
#include "module/process_objects.hpp"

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
    // The building thread may need the interpreter to finish its object; a waiter that kept hold
    // of it could block both for good. No Python object may be touched until it is restored.
    PyThreadState* state = PyEval_SaveThread();
    wait();
    PyEval_RestoreThread(state);
};

PyObject* interned(OnceCell<PyObject*>& cell, const char* text) {
    return cell.get(
        [text] {
            PyObject* name = required(PyUnicode_FromString(text)).release();
            // Interning may swap `name` for an equal string that is already interned, so the
            // pointer is returned only after this call. The cell keeps the reference, and callers
            // get it borrowed.
            PyUnicode_InternInPlace(&name);
            return name;
        },
        wait_detached);
}

OnceCell<PyObject*> internal_failure_cell;

}  // namespace

PyObject* internal_failure_class() {
    // When the build gives nullopt, `made` is empty and the caller gets null with the exception
    // still set, so null must be checked for.
    const auto made = internal_failure_cell.try_get(
        []() -> std::optional<PyObject*> {
            PyObject* created = PyErr_NewExceptionWithDoc("tempolith.native.InternalFailure", internal_failure_doc,
                                                          PyExc_BaseException, nullptr);
            if (created == nullptr) {
                return std::nullopt;  // the interpreter's exception stays set
            }
            return created;
        },
        wait_detached);
    return made.value_or(nullptr);
}

// Never starts a build: it gives null until internal_failure_class has succeeded, and sets no
// exception for that.
PyObject* existing_internal_failure_class() { return internal_failure_cell.if_ready().value_or(nullptr); }

PyObject* all_attribute_name() {
    // One cell holds one string, so each name has its own, shared by all calls of its function.
    static OnceCell<PyObject*> cell;
    return interned(cell, "__all__");
}

PyObject* name_attribute_name() {
    static OnceCell<PyObject*> cell;
    return interned(cell, "__name__");
}

}  // namespace tempolith
