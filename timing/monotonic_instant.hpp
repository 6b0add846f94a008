// A reading of the system's monotonic clock.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>

#include "timing/duration.hpp"

namespace tempolith {

struct MonotonicInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    // One CLOCK_MONOTONIC reading; a failing clock is a native failure.
    static MonotonicInstant now();

    // Validates a raw clock reading; a nanosecond count outside
    // [0, 10^9) is a native failure.
    static MonotonicInstant from_timespec(const timespec& reading);

    // A fresh reading minus this instant, zero when the reading is earlier.
    Duration elapsed() const { return since(now()); }

    // `later` minus this instant, zero when `later` is earlier.
    Duration since(const MonotonicInstant& later) const;

    friend constexpr auto operator<=>(const MonotonicInstant&, const MonotonicInstant&) = default;
};

}  // namespace tempolith
