/*
 * Converts between binary64 seconds and Duration, and halves and subtracts spans, in integer
 * arithmetic except for as_seconds. from_seconds picks a fixed-point scale by the float's
 * exponent, then passes the whole nanoseconds and the remainder through round_half_even and
 * carry_into_seconds, so that the result is rounded once.
 */
#include "timing/duration.hpp"

#include <bit>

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

Duration carry_into_seconds(std::uint64_t seconds, std::uint64_t nanoseconds) {
    // Rounding can reach 10^9: 0.9999999999 s rounds to 10^9 ns and becomes 1 s 0 ns. Seconds are
    // below 2^52 here, so adding one cannot wrap.
    if (nanoseconds >= nanos_per_second) {
        return {seconds + 1, 0};
    }
    return {seconds, static_cast<std::uint32_t>(nanoseconds)};
}

}  // namespace

std::expected<Duration, std::string_view> Duration::from_seconds(double t) {
    const auto bits = std::bit_cast<std::uint64_t>(t);
    // The mask drops the sign bit, hence the need for t > 0.
    const auto exponent = static_cast<unsigned>((bits >> 52) & 0x7ff);
    const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    constexpr u128 nanos = nanos_per_second;

    // Below 2^-31 s, about 0.47 ns, everything rounds to zero.
    if (exponent < 992) {
        return Duration{};
    }
    if (exponent < 1023) {
        // t * 2^96 = m * 2^(E - 979), with at most 96 - 31 + 53 bits.
        const u128 product = (u128{significand} << (exponent - 979)) * nanos;
        const u128 fraction_mask = (u128{1} << 96) - 1;
        const auto whole = static_cast<std::uint64_t>(product >> 96);
        return carry_into_seconds(0, round_half_even(whole, product & fraction_mask, 96));
    }
    if (exponent < 1075) {
        const std::uint64_t seconds = significand >> (1075 - exponent);
        // For 1.5 the exponent is 1023: seconds is 1, fraction 2^51, and 2^51 * 10^9 / 2^52 gives
        // 500,000,000 ns.
        const std::uint64_t fraction = (significand << (exponent - 1023)) & ((std::uint64_t{1} << 52) - 1);
        const u128 product = u128{fraction} * nanos;
        const auto whole = static_cast<std::uint64_t>(product >> 52);
        const u128 remainder = product & ((u128{1} << 52) - 1);
        return carry_into_seconds(seconds, round_half_even(whole, remainder, 52));
    }
    if (exponent < 1087) {
        // From 2^52 s a float has no fraction, and a shift of at most 11 keeps the 53-bit
        // significand within 64 bits.
        return Duration{significand << (exponent - 1075), 0};
    }
    return std::unexpected(duration_conversion_failure);
}

double Duration::as_seconds() const {
    const double fraction = static_cast<double>(nanoseconds) / 1e9;
    return static_cast<double>(seconds) + fraction;
}

Duration Duration::halved() const {
    // An odd second passes on half a second: 3 s 1 ns gives 1 s 500,000,000 ns.
    const std::uint32_t carried = (seconds & 1) != 0 ? nanos_per_second / 2 : 0;
    return {seconds >> 1, (nanoseconds >> 1) + carried};
}

Duration operator-(const Duration& a, const Duration& b) {
    // Borrows a second: 2 s 100 ns minus 1 s 300 ns is 0 s 999,999,800 ns.
    if (a.nanoseconds < b.nanoseconds) {
        return {a.seconds - b.seconds - 1, a.nanoseconds + nanos_per_second - b.nanoseconds};
    }
    return {a.seconds - b.seconds, a.nanoseconds - b.nanoseconds};
}

}  // namespace tempolith
