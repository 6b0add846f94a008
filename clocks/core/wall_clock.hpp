// Wall-clock seconds since the Unix epoch.
#pragma once

#include <ctime>
#include <expected>

namespace tempolith {

// The wall clock reads earlier than 1970-01-01 00:00:00 UTC.
struct BeforeEpoch {};

// Seconds since the epoch of a CLOCK_REALTIME reading; an exact epoch
// reading gives 0.0. A nanosecond count outside [0, 10^9) is a native failure.
std::expected<double, BeforeEpoch> epoch_seconds_from(const timespec& reading);

// The same for a fresh reading.
std::expected<double, BeforeEpoch> epoch_seconds_now();

}  // namespace tempolith
