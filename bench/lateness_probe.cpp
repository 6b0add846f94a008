// A benchmark probe, built only with the benchmarks and not part of the
// module: the module's hybrid sleep run with the interpreter released, like
// tempolith.sleep, with a CLOCK_MONOTONIC timestamp at each step of the way
// back, so that a sleep's lateness can be split into where it arises.
//
//   lateness_probe.sleep(t)  waits t seconds (t > 0) and returns None
//   lateness_probe.last()    (wait start, wait end, interpreter re-acquired)
//                            of the calling thread's last sleep, in ns
//
// sleep returns None, as tempolith.sleep does, so that what runs between the
// re-acquisition and the caller's next bytecode is the same in both; the
// timestamps are fetched by a second call.
#include <Python.h>

#include <cstdint>
#include <exception>
#include <string>

#include "bench/monotonic_ns.hpp"
#include "timing/core/accurate_sleep.hpp"

namespace {

using tempolith::bench::monotonic_ns;

struct SleepTimestamps {
    std::int64_t wait_start = 0;  // just after the interpreter was released
    std::int64_t wait_end = 0;    // just after accurate_sleep returned
    std::int64_t reacquired = 0;  // just after PyEval_RestoreThread returned
};

thread_local SleepTimestamps last_sleep;

// The wait on its own, with no Python object in reach; a failure comes back
// as its message.
std::string wait_released(double t, SleepTimestamps& timestamps) noexcept {
    timestamps.wait_start = monotonic_ns();
    std::string failure;
    try {
        if (const auto slept = tempolith::accurate_sleep(t); !slept) {
            failure = slept.error();
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    timestamps.wait_end = monotonic_ns();
    return failure;
}

PyObject* probe_sleep(PyObject*, PyObject* argument) {
    const double t = PyFloat_AsDouble(argument);
    if (t == -1.0 && PyErr_Occurred()) {
        return nullptr;
    }
    if (!(t > 0.0)) {
        // A wait that never starts has nothing to decompose.
        PyErr_SetString(PyExc_ValueError, "the probe sleeps only for t > 0");
        return nullptr;
    }
    SleepTimestamps timestamps;
    PyThreadState* const state = PyEval_SaveThread();
    const std::string failure = wait_released(t, timestamps);
    PyEval_RestoreThread(state);
    timestamps.reacquired = monotonic_ns();
    last_sleep = timestamps;
    if (!failure.empty()) {
        PyErr_SetString(PyExc_RuntimeError, failure.c_str());
        return nullptr;
    }
    return Py_NewRef(Py_None);
}

PyObject* probe_last(PyObject*, PyObject*) {
    return Py_BuildValue("(LLL)", static_cast<long long>(last_sleep.wait_start),
                         static_cast<long long>(last_sleep.wait_end), static_cast<long long>(last_sleep.reacquired));
}

PyMethodDef probe_methods[] = {
    {"sleep", &probe_sleep, METH_O, "sleep(t)\n--\n\n"},
    {"last", &probe_last, METH_NOARGS, "last()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot probe_slots[] = {
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef probe_module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "lateness_probe",
    .m_doc = "tempolith's hybrid sleep with timestamps along the way back, for the benchmarks.",
    .m_size = 0,
    .m_methods = probe_methods,
    .m_slots = probe_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_lateness_probe() { return PyModuleDef_Init(&probe_module_def); }
