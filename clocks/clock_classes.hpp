// The descriptions of the module's two classes.
#pragma once

#include "binding/class_object.hpp"

namespace tempolith {

extern ClassDescription monotonic_clock_class;
extern ClassDescription clock_class;

}  // namespace tempolith
