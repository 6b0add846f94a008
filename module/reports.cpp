// The module's reports to standard error: the writer of every report, and
// the display of an InternalFailure that Python code raised, resumed.
//
// A report written while the thread holds the interpreter waits for
// standard error with it released (detached, on the build without the
// interpreter lock): a standard error that nobody reads then stalls only the
// writing thread, and the others run and collect meanwhile. The text is the
// module's own, so nothing touches a Python object during the wait. The
// interpreter is released before write_in_place takes the lock of standard
// error and taken back after it lets it go, so no thread waits for the
// interpreter while it holds that lock.
#include "module/reports.hpp"

#include <Python.h>

#include <cstdio>
#include <string_view>

#include "module/core/native_failure.hpp"
#include "module/interpreter_release.hpp"

// The look-up of a sys attribute that the interpreter's own display makes,
// as a new reference: 3.14 exports it under a private name, 3.15 makes it
// public.
#if PY_VERSION_HEX < 0x030F0000
extern "C" int _PySys_GetOptionalAttrString(const char* name, PyObject** value);
constexpr auto look_up_sys_attribute = &_PySys_GetOptionalAttrString;
#else
constexpr auto look_up_sys_attribute = &PySys_GetOptionalAttrString;
#endif

namespace tempolith {
namespace {

// sys.excepthook as a new reference taken inside the look-up, or null where
// there is none or the look-up failed (its error cleared, as the
// interpreter's display clears it). A reference borrowed from the sys
// module's dictionary (PySys_GetObject) is no reference at all on the build
// without the interpreter lock: another thread that replaces the hook frees
// it at once, before the borrower could take it.
PyRef excepthook() {
    PyObject* hook = nullptr;
    if (look_up_sys_attribute("excepthook", &hook) < 0) {
        PyErr_Clear();
    }
    return PyRef::steal(hook);
}

void write_released(std::string_view text) noexcept {
    if (PyThreadState_GetUnchecked() == nullptr) {
        write_in_place(text);
        return;
    }
    with_interpreter_released([text] { write_in_place(text); });
}

// What PyErr_PrintEx(0) does with `exception` (taken over): the
// exception's type, itself and its traceback go to sys.excepthook, or, where
// there is none, to the interpreter's display. One thing differs: a hook
// that raises SystemExit is reported as one that raises anything else is
// ("Error in sys.excepthook:", its exception, then the original), since the
// interpreter would end the process from inside the module's call, on
// whichever thread made it.
void display_through_excepthook(PyRef exception) {
    const PyRef type = PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())));
    PyRef traceback = PyRef::steal(PyException_GetTraceback(exception.get()));
    if (!traceback) {
        traceback = PyRef::borrow(Py_None);
    }
    const PyRef hook = excepthook();
    bool audited = true;
    if (PySys_Audit("sys.excepthook", "OOOO", hook ? hook.get() : Py_None, type.get(), exception.get(),
                    traceback.get()) < 0) {
        // An audit hook that refuses with RuntimeError suppresses the display.
        audited = !PyErr_ExceptionMatches(PyExc_RuntimeError);
        if (audited) {
            PyErr_FormatUnraisable("Exception ignored in audit hook");
        } else {
            PyErr_Clear();
        }
    }
    if (audited && hook) {
        PyObject* arguments[] = {type.get(), exception.get(), traceback.get()};
        if (!PyRef::steal(PyObject_Vectorcall(hook.get(), arguments, 3, nullptr))) {
            const PyRef hook_error = PyRef::steal(PyErr_GetRaisedException());
            std::fflush(stdout);
            PySys_WriteStderr("Error in sys.excepthook:\n");
            PyErr_DisplayException(hook_error.get());
            PySys_WriteStderr("\nOriginal exception was:\n");
            PyErr_DisplayException(exception.get());
        }
    } else if (audited) {
        PySys_WriteStderr("sys.excepthook is missing\n");
        PyErr_DisplayException(exception.get());
    }
}

}  // namespace

void install_report_writer() noexcept { install_standard_error_writer(&write_released); }

void report_resumed_failure(PyRef exception) {
    write_to_standard_error("--- resuming an internal failure fetched from Python ---\nPython stack trace below:\n");
    display_through_excepthook(std::move(exception));
}

}  // namespace tempolith
