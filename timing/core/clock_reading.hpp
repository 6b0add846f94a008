// Readings of the system's clocks: the monotonic clock, which the sleep and
// the clocks measure from (MonotonicInstant), and the wall clock, each read
// the same way: one clock_gettime call and one conversion of its timespec,
// each with its one failure.
//
// A reading is held as the Duration since the earliest time a timespec with
// 64-bit seconds can show, -2^63 s: so readings are ordered and subtracted
// as Durations, and the span between any two fits one.
#pragma once

#include <ctime>
#include <source_location>
#include <string_view>

#include "timing/core/duration.hpp"

namespace tempolith {

struct SystemClock {
    clockid_t id;
    std::string_view call;  // in the failure of the call
    std::string_view name;  // in the failure of a reading
};

inline constexpr SystemClock monotonic_system_clock{CLOCK_MONOTONIC, "clock_gettime(CLOCK_MONOTONIC)",
                                                    "the monotonic clock"};
inline constexpr SystemClock wall_system_clock{CLOCK_REALTIME, "clock_gettime(CLOCK_REALTIME)", "the wall clock"};

// The reading (0 s, 0 ns): the start of the monotonic clock's count, and
// on the wall clock the Unix epoch.
inline constexpr Duration reading_at_zero{std::uint64_t{1} << 63, 0};

// `reading` of `clock`; nanoseconds outside [0, 10^9) are a native failure,
// reported at `where`.
Duration reading_from_timespec(const timespec& reading, const SystemClock& clock,
                               std::source_location where = std::source_location::current());

// A fresh reading of `clock`; a failing call is a native failure, reported
// at `where` like a reading it refuses.
Duration read_system_clock(const SystemClock& clock, std::source_location where = std::source_location::current());

// The same for a wait, where no report may be written: either failure is
// thrown as an UnreportedFailure at `where`, for the wait's caller to report.
Duration read_system_clock_unreported(const SystemClock& clock,
                                      std::source_location where = std::source_location::current());

}  // namespace tempolith
