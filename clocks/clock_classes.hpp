// The descriptions of the module's two classes.
#pragma once

#include <array>

#include "binding/class_object.hpp"

namespace tempolith {

extern ClassDescription monotonic_clock_class;
extern ClassDescription clock_class;

// In the order of registration: the base first.
inline constexpr std::array<ClassDescription*, 2> clock_classes{&monotonic_clock_class, &clock_class};

}  // namespace tempolith
