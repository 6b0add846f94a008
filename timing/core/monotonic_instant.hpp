// Readings of the system's clocks, and MonotonicInstant, the reading of the
// monotonic clock that the sleep and the clocks measure from. The wall clock
// is read the same way: one clock_gettime call and one conversion of its
// timespec, each with its one failure.
//
// A reading is held as the Duration since the earliest time a timespec with
// 64-bit seconds can show, -2^63 s: so readings are ordered and subtracted
// as Durations, and the span between any two fits one.
#pragma once

#include <compare>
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

// A reading of the system's monotonic clock.
class MonotonicInstant {
public:
    // The reading (0 s, 0 ns).
    constexpr MonotonicInstant() = default;

    // One CLOCK_MONOTONIC reading; a failing clock is a native failure.
    static MonotonicInstant now();

    // The same reading inside a sleep's wait: a failing clock is thrown as
    // an UnreportedFailure, which the sleep returns to be reported later.
    static MonotonicInstant now_in_wait();

    // Validates a raw clock reading; a nanosecond count outside
    // [0, 10^9) is a native failure.
    static MonotonicInstant from_timespec(const timespec& reading);

    // A fresh reading minus this instant, zero when the reading is earlier.
    Duration elapsed() const { return since(now()); }

    // `later` minus this instant, zero when `later` is earlier.
    Duration since(const MonotonicInstant& later) const {
        return later < *this ? Duration{} : later.since_earliest_ - since_earliest_;
    }

    // This instant moved on by `span`; needs a result within the readings'
    // range, below 2^63 s.
    friend MonotonicInstant operator+(const MonotonicInstant& instant, const Duration& span) {
        return MonotonicInstant(instant.since_earliest_ + span);
    }

    friend constexpr auto operator<=>(const MonotonicInstant&, const MonotonicInstant&) = default;

private:
    explicit MonotonicInstant(Duration since_earliest) : since_earliest_(since_earliest) {}

    // The span since the earliest reading, -2^63 s.
    Duration since_earliest_ = reading_at_zero;
};

}  // namespace tempolith
