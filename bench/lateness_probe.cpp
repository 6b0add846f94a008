// A benchmark probe, built only with the benchmarks and not part of the
// module: the module's hybrid wait (wait_until_elapsed with its blocking
// wait and spin) run with the interpreter released, like tempolith.sleep,
// with a CLOCK_MONOTONIC timestamp at each step of the way back, so that a
// sleep's lateness can be split into where it arises. The wait's end is
// the clock reading that ended it, which the probe takes itself.
//
//   lateness_probe.sleep(t)  waits t seconds (t > 0) and returns None
//   lateness_probe.spin(t)   the same wait spun whole, never blocking: the
//                            control that shows what a long blocking wait
//                            leaves behind
//   lateness_probe.last()    (wait start, the reading that ended the wait,
//                            wait returned, interpreter re-acquired) of the
//                            calling thread's last wait, in ns
//   lateness_probe.counted_sleep(t)  sleep(t), turning callgrind's collection
//                            on at the reading that ended the wait
//   lateness_probe.toggle_collect()  turns callgrind's collection on or off
//   lateness_probe.dump_stats()      writes callgrind's counts so far to a
//                            file of their own and zeroes them
//                            (both no-ops outside callgrind, or where the
//                            probe was built without valgrind's header)
//
// The waits return None, as tempolith.sleep does, so that what runs between
// the re-acquisition and the caller's next bytecode is the same in both;
// the timestamps are fetched by a second call.
#include <Python.h>

#include <cstdint>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include "bench/monotonic_ns.hpp"
#include "timing/core/accurate_sleep.hpp"
#include "timing/core/duration.hpp"

namespace {

using tempolith::Duration;
using tempolith::bench::monotonic_ns;

void toggle_callgrind_collection() {
#ifdef CALLGRIND_TOGGLE_COLLECT
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

void dump_callgrind_counts() {
#ifdef CALLGRIND_DUMP_STATS
    CALLGRIND_DUMP_STATS;
#endif
}

enum class Wait { hybrid, spun_whole, counted };

struct SleepTimestamps {
    std::int64_t wait_start = 0;  // just after the interpreter was released
    std::int64_t ending_reading = 0;  // the reading at or past the target
    std::int64_t wait_end = 0;    // just after the wait returned
    std::int64_t reacquired = 0;  // just after PyEval_RestoreThread returned
};

thread_local SleepTimestamps last_sleep;

Duration since(std::int64_t start, std::int64_t now) {
    const auto elapsed = static_cast<std::uint64_t>(now - start);
    return Duration(elapsed / tempolith::nanos_per_second,
                    static_cast<std::uint32_t>(elapsed % tempolith::nanos_per_second));
}

// The wait on its own, with no Python object in reach; a failure comes back
// as its message.
std::string wait_released(const Duration target, const Wait wait, SleepTimestamps& timestamps) noexcept {
    timestamps.wait_start = monotonic_ns();
    const std::int64_t start = timestamps.wait_start;
    std::string failure;
    try {
        tempolith::wait_until_elapsed(
            target,
            [&] {
                timestamps.ending_reading = monotonic_ns();
                const Duration elapsed = since(start, timestamps.ending_reading);
                if (wait == Wait::counted && elapsed >= target) {
                    toggle_callgrind_collection();
                }
                return elapsed;
            },
            [wait](Duration span) {
                if (wait == Wait::spun_whole) {
                    tempolith::spin_wait_hint();
                } else {
                    tempolith::blocking_sleep(span);
                }
            },
            [] { tempolith::spin_wait_hint(); });
    } catch (const tempolith::UnreportedFailure& refused) {
        failure = refused.message;
    } catch (...) {
        failure = "the wait failed";
    }
    timestamps.wait_end = monotonic_ns();
    return failure;
}

PyObject* probe_wait(PyObject* argument, const Wait wait) {
    const double t = PyFloat_AsDouble(argument);
    if (t == -1.0 && PyErr_Occurred()) {
        return nullptr;
    }
    if (!(t > 0.0)) {
        // A wait that never starts has nothing to decompose.
        PyErr_SetString(PyExc_ValueError, "the probe sleeps only for t > 0");
        return nullptr;
    }
    const auto target = Duration::from_seconds(t);
    if (!target) {
        PyErr_SetString(PyExc_OverflowError, std::string(target.error()).c_str());
        return nullptr;
    }
    SleepTimestamps timestamps;
    PyThreadState* const state = PyEval_SaveThread();
    const std::string failure = wait_released(*target, wait, timestamps);
    PyEval_RestoreThread(state);
    timestamps.reacquired = monotonic_ns();
    last_sleep = timestamps;
    if (!failure.empty()) {
        PyErr_SetString(PyExc_RuntimeError, failure.c_str());
        return nullptr;
    }
    return Py_NewRef(Py_None);
}

PyObject* probe_sleep(PyObject*, PyObject* argument) { return probe_wait(argument, Wait::hybrid); }
PyObject* probe_spin(PyObject*, PyObject* argument) { return probe_wait(argument, Wait::spun_whole); }
PyObject* probe_counted_sleep(PyObject*, PyObject* argument) { return probe_wait(argument, Wait::counted); }

PyObject* probe_toggle_collect(PyObject*, PyObject*) {
    toggle_callgrind_collection();
    return Py_NewRef(Py_None);
}

PyObject* probe_dump_stats(PyObject*, PyObject*) {
    dump_callgrind_counts();
    return Py_NewRef(Py_None);
}

PyObject* probe_last(PyObject*, PyObject*) {
    return Py_BuildValue("(LLLL)", static_cast<long long>(last_sleep.wait_start),
                         static_cast<long long>(last_sleep.ending_reading),
                         static_cast<long long>(last_sleep.wait_end), static_cast<long long>(last_sleep.reacquired));
}

PyMethodDef probe_methods[] = {
    {"sleep", &probe_sleep, METH_O, "sleep(t)\n--\n\n"},
    {"spin", &probe_spin, METH_O, "spin(t)\n--\n\n"},
    {"counted_sleep", &probe_counted_sleep, METH_O, "counted_sleep(t)\n--\n\n"},
    {"toggle_collect", &probe_toggle_collect, METH_NOARGS, "toggle_collect()\n--\n\n"},
    {"dump_stats", &probe_dump_stats, METH_NOARGS, "dump_stats()\n--\n\n"},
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
    .m_doc = "tempolith's hybrid wait with timestamps along the way back, for the benchmarks.",
    .m_size = 0,
    .m_methods = probe_methods,
    .m_slots = probe_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_lateness_probe() { return PyModuleDef_Init(&probe_module_def); }
