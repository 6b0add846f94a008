#include "timing/core/duration.hpp"

#include <bit>
#include <string>

#include "module/core/joined_text.hpp"
#include "module/core/native_failure.hpp"

namespace tempolith {
namespace {

__extension__ typedef unsigned __int128 u128;

// Rounds `whole` up by one when the remainder, out of 2^fraction_bits, is
// above one half, or exactly one half and `whole` is odd.
std::uint64_t round_half_even(std::uint64_t whole, u128 remainder, unsigned fraction_bits) {
    const u128 half = u128{1} << (fraction_bits - 1);
    if (remainder > half || (remainder == half && (whole & 1) != 0)) {
        return whole + 1;
    }
    return whole;
}

// Rounding may reach a whole second: nanoseconds up to 10^9 inclusive.
Duration carry_into_seconds(std::uint64_t seconds, std::uint64_t nanoseconds) {
    if (nanoseconds >= nanos_per_second) {
        return Duration{seconds, 0} + Duration{1, 0};
    }
    return {seconds, static_cast<std::uint32_t>(nanoseconds)};
}

std::string shown(const Duration& d) {
    return joined_text(d.whole_seconds(), " s ", d.subsecond_nanoseconds(), " ns");
}

}  // namespace

void nanoseconds_out_of_range(std::uint64_t seconds, std::uint32_t nanoseconds) {
    native_failure(
        joined_text("a Duration of ", seconds, " s ", nanoseconds, " ns: the nanoseconds are not below 10^9"));
}

void difference_below_zero(const Duration& a, const Duration& b) {
    native_failure(joined_text("the Duration ", shown(a), " minus ", shown(b), " is below zero"));
}

void sum_out_of_range(const Duration& a, const Duration& b) {
    native_failure(joined_text("the Duration ", shown(a), " plus ", shown(b), " reaches 2^64 s"));
}

// A positive finite float is t = m * 2^(E - 1075), E its biased exponent
// and m its 53-bit significand with the implicit leading 1 (2^52 <= m <
// 2^53), so that 2^(E - 1023) <= t < 2^(E - 1022). The bands of E:
//
//   below 992     t < 2^-31 s, so t * 10^9 < 0.47 rounds to zero (the
//                 subnormals, E = 0, among them: their m is never used);
//   992 to 1022   2^-31 s <= t < 1 s: t * 2^96 = m * 2^(E - 979) is a whole
//                 number (979 = 1075 - 96), and so is (t * 2^96) * 10^9,
//                 below 2^53 * 2^43 * 2^30 = 2^126; above its low 96 bits
//                 are the nanoseconds, in them the fraction to round by. Any
//                 scale from 2^83 (at E = 992 the last bit of m weighs 2^-83
//                 s) to 2^98 (the product then just fits 128 bits) would do;
//   1023 to 1074  1 s <= t < 2^52 s (1023 is the exponent bias): the whole
//                 seconds are m without its 1075 - E fraction bits, which
//                 shifted to the top of 52 bits are a fraction f / 2^52; f *
//                 10^9 is below 2^82;
//   1075 to 1086  2^52 s <= t < 2^64 s: t is whole, m shifted left by at
//                 most 11 bits, which 64 bits hold (1087 = 1075 + 64 - 53);
//   1087 and up   t >= 2^64 s, infinity (E = 2047) and NaN: no Duration.
std::expected<Duration, std::string_view> Duration::from_seconds(double t) {
    const auto bits = std::bit_cast<std::uint64_t>(t);
    const auto exponent = static_cast<unsigned>((bits >> 52) & 0x7ff);
    const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    constexpr u128 nanos = nanos_per_second;

    if (exponent < 992) {
        return Duration{};
    }
    if (exponent < 1023) {
        const u128 product = (u128{significand} << (exponent - 979)) * nanos;
        const u128 fraction_mask = (u128{1} << 96) - 1;
        const auto whole = static_cast<std::uint64_t>(product >> 96);
        return carry_into_seconds(0, round_half_even(whole, product & fraction_mask, 96));
    }
    if (exponent < 1075) {
        const std::uint64_t seconds = significand >> (1075 - exponent);
        const std::uint64_t fraction = (significand << (exponent - 1023)) & ((std::uint64_t{1} << 52) - 1);
        const u128 product = u128{fraction} * nanos;
        const auto whole = static_cast<std::uint64_t>(product >> 52);
        const u128 remainder = product & ((u128{1} << 52) - 1);
        return carry_into_seconds(seconds, round_half_even(whole, remainder, 52));
    }
    if (exponent < 1087) {
        return Duration{significand << (exponent - 1075), 0};
    }
    return std::unexpected(duration_conversion_failure);
}

double Duration::as_seconds() const {
    const double fraction = static_cast<double>(nanoseconds_) / 1e9;
    return static_cast<double>(seconds_) + fraction;
}

}  // namespace tempolith
