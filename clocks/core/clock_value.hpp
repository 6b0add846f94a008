// The state of a MonotonicClock or Clock and the arithmetic on it, apart
// from the clock readings so that it can be driven with chosen readings.
#pragma once

#include <expected>

#include "clocks/core/wall_clock.hpp"
#include "timing/core/duration.hpp"
#include "timing/core/monotonic_instant.hpp"

namespace tempolith {

struct ClockValue {
    double time_at_last_reset = 0.0;
    double epoch_time_at_last_reset = 0.0;
    MonotonicInstant creation_instant;

    // A fresh value from a monotonic reading and the wall-clock result taken
    // after it.
    static std::expected<ClockValue, BeforeEpoch> start(MonotonicInstant created,
                                                        std::expected<double, BeforeEpoch> epoch_seconds);

    // Reads the monotonic clock first, then the wall clock.
    static std::expected<ClockValue, BeforeEpoch> start_now();

    double time_given(Duration elapsed, bool apply_zero) const {
        return elapsed.as_seconds() - (apply_zero ? time_at_last_reset : 0.0);
    }

    // Moves the zero to `elapsed` shifted by new_t, then records the wall
    // clock that `read_epoch_seconds` gives. The new offset stays even when
    // that reading fails (by error or by a native failure); the epoch value
    // then stays as it was.
    template <class ReadEpochSeconds>
    std::expected<void, BeforeEpoch> reset(double new_t, Duration elapsed, ReadEpochSeconds read_epoch_seconds) {
        time_at_last_reset = new_t + elapsed.as_seconds();
        const std::expected<double, BeforeEpoch> epoch_seconds = read_epoch_seconds();
        if (!epoch_seconds) {
            return std::unexpected(epoch_seconds.error());
        }
        epoch_time_at_last_reset = *epoch_seconds;
        return {};
    }

    void add(double t) {
        time_at_last_reset += t;
        epoch_time_at_last_reset += t;
    }

    void add_time(double t) {
        time_at_last_reset -= t;
        epoch_time_at_last_reset -= t;
    }
};

}  // namespace tempolith
