/*
 * Reads the real-time clock and converts it to seconds since the Unix epoch, reporting malformed
 * readings as native failures.
 */
#include "clocks/wall_clock.hpp"

#include <cerrno>
#include <cstdint>
#include <string>

#include "module/native_failure.hpp"
#include "timing/duration.hpp"

namespace tempolith {

std::expected<double, BeforeEpoch> epoch_seconds_from(const timespec& reading) {
    if (reading.tv_nsec < 0 || reading.tv_nsec >= nanos_per_second) {
        native_failure("the wall clock reported " + std::to_string(reading.tv_nsec) + " nanoseconds");
    }
    // Must precede the unsigned cast, where -1 would wrap to a huge count.
    if (reading.tv_sec < 0) {
        return std::unexpected(BeforeEpoch{});
    }
    const Duration since_epoch{static_cast<std::uint64_t>(reading.tv_sec),
                               static_cast<std::uint32_t>(reading.tv_nsec)};
    return since_epoch.as_seconds();
}

std::expected<double, BeforeEpoch> epoch_seconds_now() {
    timespec reading{};
    if (clock_gettime(CLOCK_REALTIME, &reading) != 0) {
        // Copied at once, because building the message could overwrite errno.
        const int code = errno;
        native_failure(failed_call_message("clock_gettime(CLOCK_REALTIME)", code));
    }
    return epoch_seconds_from(reading);
}

}  // namespace tempolith
