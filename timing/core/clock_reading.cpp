#include "timing/core/monotonic_instant.hpp"

#include <cerrno>
#include <cstdint>

#include "module/core/joined_text.hpp"
#include "module/core/native_failure.hpp"

namespace tempolith {

static_assert(sizeof(time_t) == sizeof(std::int64_t), "readings are held as the span since -2^63 s");

Duration reading_from_timespec(const timespec& reading, const SystemClock& clock, std::source_location where) {
    if (reading.tv_nsec < 0 || reading.tv_nsec >= nanos_per_second) {
        native_failure(joined_text(clock.name, " reported ", reading.tv_nsec, " nanoseconds"), where);
    }
    // Modulo 2^64, adding 2^63 maps [-2^63, 2^63) onto [0, 2^64) in order.
    const std::uint64_t seconds = static_cast<std::uint64_t>(reading.tv_sec) + reading_at_zero.whole_seconds();
    return {seconds, static_cast<std::uint32_t>(reading.tv_nsec)};
}

Duration read_system_clock(const SystemClock& clock, std::source_location where) {
    timespec reading{};
    if (clock_gettime(clock.id, &reading) != 0) {
        const int code = errno;
        native_failure(failed_call_message(clock.call, code), where);
    }
    return reading_from_timespec(reading, clock, where);
}

}  // namespace tempolith
