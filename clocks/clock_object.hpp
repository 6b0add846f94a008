// The instance record shared by MonotonicClock, Clock and their Python
// subclasses: the object header, the clock's value and its access flag.
// Instances are allocated larger than the record, so that threads reading
// clocks made one after another do not meet on a cache line.
#pragma once

#include <Python.h>

#include "binding/access_flag.hpp"
#include "binding/instance_size.hpp"
#include "clocks/clock_value.hpp"

namespace tempolith {

struct ClockObject {
    PyObject header;
    ClockValue value;
    AccessFlag access;
};

inline constexpr Py_ssize_t clock_instance_size =
    static_cast<Py_ssize_t>(size_apart(sizeof(ClockObject), alignof(ClockObject)));

inline ClockObject& as_clock(PyObject* object) { return *reinterpret_cast<ClockObject*>(object); }

}  // namespace tempolith
