/*
 * Turns system clock readings into seconds since the Unix epoch, as a double, with one shared
 * check for a given or a fresh reading.
 */
#include "clocks/core/wall_clock.hpp"

#include "timing/core/clock_reading.hpp"

namespace tempolith {
namespace {

std::expected<double, BeforeEpoch> epoch_seconds_of(const Duration& reading) {
    // Checked before subtracting, so the difference is never negative.
    if (reading < reading_at_zero) {
        return std::unexpected(BeforeEpoch{});
    }
    return (reading - reading_at_zero).as_seconds();
}

}  // namespace

std::expected<double, BeforeEpoch> epoch_seconds_from(const timespec& reading) {
    return epoch_seconds_of(reading_from_timespec(reading, wall_system_clock));
}

std::expected<double, BeforeEpoch> epoch_seconds_now() {
    return epoch_seconds_of(read_system_clock(wall_system_clock));
}

}  // namespace tempolith
