#include "timing/core/clock_reading.hpp"

#include <cerrno>
#include <cstdint>

#include "module/core/joined_text.hpp"
#include "module/core/native_failure.hpp"

namespace tempolith {

static_assert(sizeof(time_t) == sizeof(std::int64_t), "readings are held as the span since -2^63 s");

namespace {

// The reading and its check, with `fail` as the failure: native_failure,
// which reports at once, or unreported_native_failure for a wait. A
// template, so that each kind of reading is the plain code with a direct
// call on its failure path.
template <auto fail>
Duration checked_reading(const timespec& reading, const SystemClock& clock, std::source_location where) {
    if (reading.tv_nsec < 0 || reading.tv_nsec >= nanos_per_second) {
        fail(joined_text(clock.name, " reported ", reading.tv_nsec, " nanoseconds"), where);
    }
    // Modulo 2^64, adding 2^63 maps [-2^63, 2^63) onto [0, 2^64) in order.
    const std::uint64_t seconds = static_cast<std::uint64_t>(reading.tv_sec) + reading_at_zero.whole_seconds();
    return {seconds, static_cast<std::uint32_t>(reading.tv_nsec)};
}

template <auto fail>
Duration fresh_reading(const SystemClock& clock, std::source_location where) {
    timespec reading{};
    if (clock_gettime(clock.id, &reading) != 0) {
        const int code = errno;
        fail(failed_call_message(clock.call, code), where);
    }
    return checked_reading<fail>(reading, clock, where);
}

}  // namespace

Duration reading_from_timespec(const timespec& reading, const SystemClock& clock, std::source_location where) {
    return checked_reading<native_failure>(reading, clock, where);
}

Duration read_system_clock(const SystemClock& clock, std::source_location where) {
    return fresh_reading<native_failure>(clock, where);
}

Duration read_system_clock_unreported(const SystemClock& clock, std::source_location where) {
    return fresh_reading<unreported_native_failure>(clock, where);
}

}  // namespace tempolith
