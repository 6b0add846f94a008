/*
 * Creates a clock's state from a pair of readings and moves its zero on reset. A wall-clock error
 * is handed on to the caller.
 */
#include "clocks/clock_value.hpp"

namespace tempolith {

std::expected<ClockValue, BeforeEpoch> ClockValue::start(MonotonicInstant created,
                                                         std::expected<double, BeforeEpoch> epoch_seconds) {
    if (!epoch_seconds) {
        return std::unexpected(epoch_seconds.error());
    }
    return ClockValue{0.0, *epoch_seconds, created};
}

std::expected<ClockValue, BeforeEpoch> ClockValue::start_now() {
    const MonotonicInstant created = MonotonicInstant::now();
    return start(created, epoch_seconds_now());
}

std::expected<void, BeforeEpoch> ClockValue::reset(double new_t, Duration elapsed,
                                                   std::expected<double, BeforeEpoch> epoch_seconds) {
    // Stored before the wall-clock result is checked: with new_t 2 and 5 s elapsed the offset is 7
    // even on an error, while the epoch value keeps its old number.
    time_at_last_reset = new_t + elapsed.as_seconds();
    if (!epoch_seconds) {
        return std::unexpected(epoch_seconds.error());
    }
    epoch_time_at_last_reset = *epoch_seconds;
    return {};
}

}  // namespace tempolith
