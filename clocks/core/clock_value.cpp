/*
 * Creates a clock's starting state, with a zero offset, from a monotonic instant and a wall-clock
 * result.
 */
#include "clocks/core/clock_value.hpp"

namespace tempolith {

std::expected<ClockValue, BeforeEpoch> ClockValue::start(MonotonicInstant created,
                                                         std::expected<double, BeforeEpoch> epoch_seconds) {
    if (!epoch_seconds) {
        return std::unexpected(epoch_seconds.error());
    }
    return ClockValue{0.0, *epoch_seconds, created};
}

std::expected<ClockValue, BeforeEpoch> ClockValue::start_now() {
    // A separate statement fixes the order of the readings, since C++ leaves argument evaluation
    // order open.
    const MonotonicInstant created = MonotonicInstant::now();
    return start(created, epoch_seconds_now());
}

}  // namespace tempolith
