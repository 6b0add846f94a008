// The instance record shared by MonotonicClock, Clock and their Python
// subclasses: the object header, the clock's value and its access flag.
#pragma once

#include <Python.h>

#include "binding/access_flag.hpp"
#include "clocks/clock_value.hpp"

namespace tempolith {

struct ClockObject {
    PyObject header;
    ClockValue value;
    AccessFlag access;
};

inline ClockObject& as_clock(PyObject* object) { return *reinterpret_cast<ClockObject*>(object); }

}  // namespace tempolith
