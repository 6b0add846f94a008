// The module's entry point, its definition and its execution step.
#include <Python.h>

#include "clocks/clock_object.hpp"
#include "module/guarded_call.hpp"
#include "module/interpreter_life_objects.hpp"
#include "module/entry/registration.hpp"
#include "module/reports.hpp"
#include "timing/sleep_functions.hpp"

namespace tempolith {
namespace {

Result<void> register_all(PyObject* module) {
    // Functions come before classes, and __all__ gains their names in that order. The first
    // failure ends the step, and names already added are not taken back.
    for (PyMethodDef* entry : {&sleepers_entry, &sleep_entry}) {
        if (auto registered = register_function(module, *entry); !registered) {
            return registered;
        }
    }
    for (ClassDescription* description : clock_classes) {
        if (auto registered = register_class(module, *description); !registered) {
            return registered;
        }
    }
    return {};
}

// The class objects exist once per life of the main interpreter, so they
// must not be handed to a second interpreter, even one that shares the main
// interpreter's lock.
Result<void> refuse_subinterpreters() {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        return failure(ErrorValue::with_message(PyExc_ImportError,
                                                "module tempolith does not support loading in subinterpreters"));
    }
    return {};
}

int tempolith_exec(PyObject* module) {
    return guarded_exec_call([module]() -> Result<void> {
        // Refusing comes first, so that a subinterpreter gets an ImportError before anything is
        // arranged or added to its module.
        if (auto refused = refuse_subinterpreters(); !refused) {
            return refused;
        }
        // Done before register_all asks for the class objects, so a failure here returns before
        // this run has requested one.
        if (auto arranged = arrange_forgetting_at_finalization(); !arranged) {
            return arranged;
        }
        return register_all(module);
    });
}

// Py_MOD_GIL_NOT_USED keeps a free-threaded interpreter from switching its lock back on at import,
// so shared state needs its own locking. The zero entry ends the array.
PyModuleDef_Slot tempolith_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&tempolith_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef tempolith_module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "tempolith",
    .m_doc = "Precise sleeping and fast clocks for Python, implemented as a native extension module.",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = tempolith_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

void forget_class_objects() noexcept {
    // Only marks the cells empty: no reference is released here, and no other thread may be using
    // the cells meanwhile.
    for (ClassDescription* description : clock_classes) {
        description->cell.forget();
    }
}

}  // namespace tempolith

PyMODINIT_FUNC PyInit_tempolith() {
    // The writer has to be in place before the first report, and the execution step may already
    // write one. PyModuleDef_Init only hands back the definition; the import machinery then
    // creates the module and runs tempolith_exec.
    tempolith::install_report_writer();
    return PyModuleDef_Init(&tempolith::tempolith_module_def);
}
