// A non-negative span of time in whole seconds and nanoseconds, with the
// exact conversions from and to binary64 seconds that the sleep and the
// clocks rely on.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string_view>

namespace tempolith {

inline constexpr std::uint32_t nanos_per_second = 1'000'000'000;

inline constexpr std::string_view duration_conversion_failure =
    "cannot convert float seconds to Duration: value is either too big or NaN";

struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // always below nanos_per_second

    // The exact value of t * 10^9 rounded to the nearest nanosecond, ties to
    // even; for t > 0. Fails for 2^64 s and more, infinity and NaN.
    static std::expected<Duration, std::string_view> from_seconds(double t);

    double as_seconds() const;
    Duration halved() const;
    bool is_zero() const { return seconds == 0 && nanoseconds == 0; }

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// a - b for a >= b.
Duration operator-(const Duration& a, const Duration& b);

inline constexpr Duration spin_threshold{0, 200'000};

}  // namespace tempolith
