/*
 * Reads the monotonic clock and measures between readings. now passes its reading through
 * from_timespec, so both share one range check, and since relies on nanoseconds below 10^9 for its
 * borrow.
 */
#include "timing/monotonic_instant.hpp"

#include <cerrno>
#include <string>

#include "module/native_failure.hpp"

namespace tempolith {

MonotonicInstant MonotonicInstant::from_timespec(const timespec& reading) {
    if (reading.tv_nsec < 0 || reading.tv_nsec >= nanos_per_second) {
        native_failure("the monotonic clock reported " + std::to_string(reading.tv_nsec) + " nanoseconds");
    }
    return {static_cast<std::int64_t>(reading.tv_sec), static_cast<std::uint32_t>(reading.tv_nsec)};
}

MonotonicInstant MonotonicInstant::now() {
    timespec reading{};
    if (clock_gettime(CLOCK_MONOTONIC, &reading) != 0) {
        // Saved first, since building the message could change errno.
        const int code = errno;
        native_failure(failed_call_message("clock_gettime(CLOCK_MONOTONIC)", code));
    }
    return from_timespec(reading);
}

Duration MonotonicInstant::since(const MonotonicInstant& later) const {
    // Clamped to zero, because a Duration cannot be negative.
    if (later < *this) {
        return Duration{};
    }
    // The signed difference can overflow; modulo 2^64 it is exact, since
    // the true difference lies in [0, 2^64).
    const std::uint64_t whole = static_cast<std::uint64_t>(later.seconds) - static_cast<std::uint64_t>(seconds);
    // Here whole is at least 1, so the borrow cannot wrap: from 3 s 300 ns to 5 s 100 ns is 1 s
    // 999,999,800 ns.
    if (later.nanoseconds < nanoseconds) {
        return {whole - 1, later.nanoseconds + nanos_per_second - nanoseconds};
    }
    return {whole, later.nanoseconds - nanoseconds};
}

}  // namespace tempolith
