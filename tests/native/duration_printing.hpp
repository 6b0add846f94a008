// Durations in GoogleTest's failure messages as seconds and nanoseconds.
#pragma once

#include <ostream>

#include "timing/core/duration.hpp"

namespace tempolith {

inline void PrintTo(const Duration& span, std::ostream* out) {
    *out << span.whole_seconds() << " s " << span.subsecond_nanoseconds() << " ns";
}

}  // namespace tempolith
