/*
 * Builds instants from monotonic clock readings: now and from_timespec use the reporting readers,
 * while now_in_wait uses the throwing one, for use during a sleep.
 */
#include "timing/core/monotonic_instant.hpp"

namespace tempolith {

MonotonicInstant MonotonicInstant::now() { return MonotonicInstant(read_system_clock(monotonic_system_clock)); }

MonotonicInstant MonotonicInstant::now_in_wait() {
    return MonotonicInstant(read_system_clock_unreported(monotonic_system_clock));
}

MonotonicInstant MonotonicInstant::from_timespec(const timespec& reading) {
    return MonotonicInstant(reading_from_timespec(reading, monotonic_system_clock));
}

}  // namespace tempolith
