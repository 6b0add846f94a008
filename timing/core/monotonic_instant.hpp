// MonotonicInstant, a reading of the system's monotonic clock: the instant
// that the sleep and the clocks measure from.
#pragma once

#include <compare>
#include <ctime>

#include "timing/core/clock_reading.hpp"
#include "timing/core/duration.hpp"

namespace tempolith {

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
