// A non-negative span of time, with the exact conversions from and to
// binary64 seconds that the sleep and the clocks rely on.
//
// A span is held as whole seconds (unsigned 64-bit, so any span below
// 2^64 s) and nanoseconds, always below 10^9. Every span then has exactly
// one representation, and the order of (seconds, nanoseconds) is the order
// of the total nanoseconds. The fields are private so that no span outside
// these limits can be made.
//
// The limits are checked wherever a span is made. Float seconds come from
// the caller, so from_seconds returns its failure as a value. The
// constructor and the operators have preconditions that the calling code
// establishes itself (nanoseconds below 10^9, a - b only for a >= b, a sum
// below 2^64 s): breaking one is a fault of that code that no caller could
// handle, so it is a native failure, like any other broken invariant; in a
// constant expression it does not compile.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>

namespace tempolith {

inline constexpr std::uint32_t nanos_per_second = 1'000'000'000;

inline constexpr std::string_view duration_conversion_failure =
    "cannot convert float seconds to Duration: value is either too big or NaN";

class Duration;

// The native failures of the broken preconditions below, each naming the
// values it was given. Not constexpr, so that reaching one in a constant
// expression is a compile error.
[[noreturn]] void nanoseconds_out_of_range(std::uint64_t seconds, std::uint32_t nanoseconds);
[[noreturn]] void difference_below_zero(const Duration& a, const Duration& b);
[[noreturn]] void sum_out_of_range(const Duration& a, const Duration& b);

class Duration {
public:
    constexpr Duration() = default;
    // Needs nanoseconds below 10^9.
    constexpr Duration(std::uint64_t seconds, std::uint32_t nanoseconds)
        : seconds_(seconds), nanoseconds_(nanoseconds) {
        if (nanoseconds >= nanos_per_second) {
            nanoseconds_out_of_range(seconds, nanoseconds);
        }
    }

    // The exact value of t * 10^9 rounded to the nearest nanosecond, ties to
    // even; for t > 0. Fails for 2^64 s and more, infinity and NaN.
    static std::expected<Duration, std::string_view> from_seconds(double t);

    constexpr std::uint64_t whole_seconds() const { return seconds_; }
    constexpr std::uint32_t subsecond_nanoseconds() const { return nanoseconds_; }
    constexpr bool is_zero() const { return seconds_ == 0 && nanoseconds_ == 0; }

    // The nanoseconds divided by 10^9, plus the seconds: two roundings, in
    // this order, which a division of the total nanoseconds does not match.
    double as_seconds() const;

    // The total nanoseconds halved, rounded down; never fails.
    constexpr Duration halved() const {
        const std::uint32_t carried = (seconds_ & 1) != 0 ? nanos_per_second / 2 : 0;
        return Duration(seconds_ >> 1, (nanoseconds_ >> 1) + carried);
    }

    // Needs a >= b.
    friend constexpr Duration operator-(const Duration& a, const Duration& b) {
        if (a < b) {
            difference_below_zero(a, b);
        }
        if (a.nanoseconds_ < b.nanoseconds_) {
            return Duration(a.seconds_ - b.seconds_ - 1, a.nanoseconds_ + nanos_per_second - b.nanoseconds_);
        }
        return Duration(a.seconds_ - b.seconds_, a.nanoseconds_ - b.nanoseconds_);
    }

    // Needs a sum below 2^64 s.
    friend constexpr Duration operator+(const Duration& a, const Duration& b) {
        const std::uint32_t nanoseconds = a.nanoseconds_ + b.nanoseconds_;  // below 2 * 10^9 < 2^32
        const std::uint32_t carried = nanoseconds >= nanos_per_second ? 1 : 0;
        constexpr std::uint64_t most_seconds = std::numeric_limits<std::uint64_t>::max();
        if (b.seconds_ > most_seconds - a.seconds_ || a.seconds_ + b.seconds_ > most_seconds - carried) {
            sum_out_of_range(a, b);
        }
        return Duration(a.seconds_ + b.seconds_ + carried, nanoseconds - carried * nanos_per_second);
    }

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;

private:
    std::uint64_t seconds_ = 0;
    std::uint32_t nanoseconds_ = 0;
};

}  // namespace tempolith
