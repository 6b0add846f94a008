/*
 * Checks Duration against slower arithmetic that is easy to follow: conversion from float seconds
 * against an exact 128-bit integer computation, and arithmetic against totals in nanoseconds.
 * Hand-worked cases pin the edges, and seeded random cases cover the ranges between them.
 * Operations outside the limits must throw a NativeFailure at run time, and the static_asserts at
 * the end require that they are not constant expressions at compile time.
 */
#include "timing/core/duration.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "module/core/native_failure.hpp"
#include "tests/native/duration_printing.hpp"

namespace tempolith {
namespace {

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 u128;

// Reference: the float is m * 2^k exactly; form the total nanoseconds
// m * 10^9 * 2^k, round it to nearest with ties to even, then split it into
// seconds and nanoseconds by division.
std::expected<Duration, std::string_view> reference_from_seconds(double t) {
    // NaN needs its own test because every ordered comparison with it is false; infinity is caught
    // by the comparison with 2^64. The sign bit of t must be clear, since the code below would
    // read it as part of the exponent.
    if (std::isnan(t) || t >= 18446744073709551616.0) {
        return std::unexpected(duration_conversion_failure);
    }
    const auto bits = std::bit_cast<std::uint64_t>(t);
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int k = 0;
    if (biased == 0) {
        // A subnormal has no implicit leading bit, and its exponent is that of biased value 1: 1 -
        // 1075.
        k = -1074;
    } else {
        m |= std::uint64_t{1} << 52;
        // 1075 is the exponent bias 1023 plus the 52 fraction bits that m holds as an integer. For
        // 1.5, biased is 1023, so m = 3 * 2^51 and k = -52.
        k = biased - 1075;
    }
    // m is below 2^53 and 10^9 below 2^30, so the product stays below 2^83 and is exact.
    const u128 total = u128{m} * 1'000'000'000u;
    // Here t is at least 2^52. As t is also below 2^64, k is at most 11 and the shifted m still
    // fits in 64 bits.
    if (k >= 0) {
        // Whole seconds only; nanoseconds are a multiple of 10^9 * 2^k.
        return Duration{m << k, 0};
    }
    const int shift = -k;
    // With a total below 2^83, the result is certain to round to zero. Returning here also keeps
    // the shifts below the width of u128, beyond which they would be undefined.
    if (shift >= 120) {
        return Duration{};  // far below half a nanosecond
    }
    u128 nanos = total >> shift;
    const u128 remainder = total - (nanos << shift);
    const u128 twice = remainder * 2;
    const u128 unit = u128{1} << shift;
    // Comparing twice the remainder with the unit avoids a fraction. For 2^-10 s the remainder is
    // exactly half and 976,562 is even, so it stays; for 3 * 2^-10 s, 2,929,687 is odd and goes
    // up.
    if (twice > unit || (twice == unit && (nanos & 1) == 1)) {
        ++nanos;
    }
    // Splitting after rounding lets a carry reach the seconds: 0.9999999999 rounds to 10^9 ns,
    // which becomes 1 s 0 ns.
    return Duration{static_cast<std::uint64_t>(nanos / 1'000'000'000u),
                    static_cast<std::uint32_t>(nanos % 1'000'000'000u)};
}

void expect_same(double t) {
    const auto actual = Duration::from_seconds(t);
    const auto expected = reference_from_seconds(t);
    // Both must accept or both refuse. The ASSERT leaves only this helper, so a caller's loop goes
    // on, and it keeps *expected from being read when only the reference refused.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << t;
    if (actual) {
        EXPECT_EQ(*actual, *expected) << std::hexfloat << t;
    }
}

struct FromSecondsCase {
    double t;
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
};

TEST(DurationFromSeconds, WorkedCases) {
    const FromSecondsCase cases[] = {
        {0x1p-10, 0, 976'562},            // 976,562.5 ns: tie to even, down
        {3 * 0x1p-10, 0, 2'929'688},      // 2,929,687.5 ns: tie to even, up
        {0.9999999999, 1, 0},             // rounding carries into the seconds
        {1e-10, 0, 0},                    // below 2^-31 s
        {0x1p-31, 0, 0},                  // 0.4657 ns rounds to zero
        {0x1p-30, 0, 1},                  // 0.93 ns rounds to one
        {1.5, 1, 500'000'000},
        {0.01, 0, 10'000'000},
        {0x1p52, 4503599627370496u, 0},
        {18446744073709549568.0, 18446744073709549568u, 0},  // largest below 2^64
    };
    for (const auto& c : cases) {
        const auto d = Duration::from_seconds(c.t);
        ASSERT_TRUE(d) << c.t;
        EXPECT_EQ(d->whole_seconds(), c.seconds) << c.t;
        EXPECT_EQ(d->subsecond_nanoseconds(), c.nanoseconds) << c.t;
        // The expected values above are written by hand, so this call also checks the reference
        // itself, on which the random tests rely.
        expect_same(c.t);
    }
}

TEST(DurationFromSeconds, RefusesTooBigInfinityAndNaN) {
    // The first value is 2^64, the smallest float refused; its lower neighbour, 2^64 - 2048, is
    // accepted in WorkedCases.
    for (double t : {18446744073709551616.0, 1e20, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()}) {
        const auto d = Duration::from_seconds(t);
        ASSERT_FALSE(d) << t;
        EXPECT_EQ(d.error(), "cannot convert float seconds to Duration: value is either too big or NaN");
    }
}

TEST(DurationFromSeconds, AgreesWithReferenceOnRandomFloatsOfEveryExponent) {
    std::mt19937_64 random(20261218);
    std::uniform_int_distribution<std::uint64_t> significand(0, (std::uint64_t{1} << 52) - 1);
    // Biased exponents 980 to 1090 run from 2^-43 s, which rounds to zero, through all sizes that
    // have a fraction, and past 1087, where 2^64 begins and conversion is refused.
    for (std::uint64_t exponent = 980; exponent <= 1090; ++exponent) {
        for (int i = 0; i < 4000; ++i) {
            expect_same(std::bit_cast<double>((exponent << 52) | significand(random)));
        }
        // The edges of each binade.
        expect_same(std::bit_cast<double>(exponent << 52));
        expect_same(std::bit_cast<double>((exponent << 52) | ((std::uint64_t{1} << 52) - 1)));
    }
}

TEST(DurationFromSeconds, AgreesWithReferenceOnRandomBitPatterns) {
    // Any positive float at all, subnormals, infinity and NaN included.
    std::mt19937_64 random(0x7e3b01);
    // Clears the sign bit, as reference_from_seconds requires.
    constexpr std::uint64_t magnitude = ~(std::uint64_t{1} << 63);
    for (int i = 0; i < 400000; ++i) {
        const std::uint64_t bits = random() & magnitude;
        if (bits != 0) {
            expect_same(std::bit_cast<double>(bits));
        }
    }
}

TEST(DurationFromSeconds, AgreesWithReferenceOnTies) {
    // 2^-10 s is 976,562.5 ns, so odd multiples of 2^-10 s to 2^-12 s fall
    // exactly between two nanoseconds.
    for (double unit : {0x1p-10, 0x1p-11, 0x1p-12}) {
        for (int j = 1; j < 20000; ++j) {
            // j is below 2^15 and the unit a power of two, so the product is exact.
            expect_same(j * unit);
        }
    }
}

TEST(DurationAsSeconds, DividesThenAdds) {
    EXPECT_EQ((Duration{0, 1}.as_seconds()), 1e-09);
    EXPECT_EQ((Duration{1, 500'000'000}.as_seconds()), 1.5);
    EXPECT_EQ((Duration{3, 250'000'000}.as_seconds()), 3.25);
    const Duration d{123456789, 987654321};
    // The comparison is exact, so the order of operations matters: dividing the nanoseconds first
    // and then adding the seconds fixes where rounding occurs.
    EXPECT_EQ(d.as_seconds(), 123456789.0 + 987654321.0 / 1e9);
}

TEST(DurationArithmetic, HalvingAndSubtraction) {
    struct Case {
        Duration whole, half;
    };
    // Halving rounds down, and an odd second passes 500,000,000 ns on. For 1 s 1 ns that is
    // 1,000,000,001 / 2 = 500,000,000 ns. The last case shows that the largest Duration is halved
    // without overflow.
    const Case halves[] = {
        {{3, 999'999'999}, {1, 999'999'999}},
        {{1, 1}, {0, 500'000'000}},
        {{0, 200'001}, {0, 100'000}},
        {{0, 0}, {0, 0}},
        {{std::numeric_limits<std::uint64_t>::max(), 999'999'999}, {std::numeric_limits<std::uint64_t>::max() / 2, 999'999'999}},
    };
    for (const auto& c : halves) {
        EXPECT_EQ(c.whole.halved(), c.half);
    }
    // Needs a borrow: 1,000,000,100 - 300 leaves 999,999,800 ns, and the seconds become 5 - 1 - 2.
    EXPECT_EQ((Duration{5, 100} - Duration{2, 300}), (Duration{2, 999'999'800}));
    EXPECT_EQ((Duration{5, 300} - Duration{2, 100}), (Duration{3, 200}));
    EXPECT_EQ((Duration{5, 300} - Duration{5, 300}), (Duration{}));
}

TEST(DurationArithmetic, RandomHalvingSubtractionAndAdditionMatchTotalNanoseconds) {
    std::mt19937_64 random(7);
    // Up to 2^40 s keeps a + b far below the 2^64 s limit, while the totals in nanoseconds can
    // exceed 64 bits, hence u128.
    std::uniform_int_distribution<std::uint64_t> seconds(0, std::uint64_t{1} << 40);
    std::uniform_int_distribution<std::uint32_t> nanos(0, 999'999'999);
    auto total = [](Duration d) { return u128{d.whole_seconds()} * 1'000'000'000u + d.subsecond_nanoseconds(); };
    for (int i = 0; i < 100000; ++i) {
        Duration a{seconds(random), nanos(random)};
        Duration b{seconds(random), nanos(random)};
        // A difference below zero is a native failure, so the larger one must come first.
        if (a < b) {
            std::swap(a, b);
        }
        EXPECT_EQ(total(a - b), total(a) - total(b));
        EXPECT_EQ(total(a.halved()), total(a) / 2);
        EXPECT_EQ(total(a + b), total(a) + total(b));
        // Equal totals alone would not tell 1 s 500,000,000 ns from 0 s 1,500,000,000 ns.
        EXPECT_LT(a.halved().subsecond_nanoseconds(), 1'000'000'000u);
        EXPECT_EQ(a < b, total(a) < total(b));
    }
}

TEST(DurationArithmetic, AdditionCarriesAWholeSecond) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        Duration a, b, sum;
    };
    // The cases with most end at the largest Duration, once through a carry from most - 1, and
    // must not be refused.
    const Case cases[] = {
        {{1, 600'000'000}, {2, 400'000'000}, {4, 0}},
        {{1, 999'999'999}, {0, 999'999'999}, {2, 999'999'998}},
        {{0, 1}, {0, 2}, {0, 3}},
        {{most, 999'999'999}, {}, {most, 999'999'999}},
        {{most - 1, 999'999'999}, {0, 1}, {most, 0}},
        {{std::uint64_t{1} << 63, 0}, {(std::uint64_t{1} << 63) - 1, 999'999'999}, {most, 999'999'999}},
    };
    for (const auto& [a, b, sum] : cases) {
        EXPECT_EQ(a + b, sum);
        EXPECT_EQ(b + a, sum);
        EXPECT_EQ(sum - b, a);
    }
}

// The message of the native failure that `operation` ends in, checking that
// it was reported.
std::string failure_of(Duration (*operation)()) {
    // GoogleTest allows one stderr capture at a time, so both the path that throws and the one
    // that returns must end it.
    testing::internal::CaptureStderr();
    try {
        [[maybe_unused]] const Duration result = operation();
    } catch (const NativeFailure& failure) {
        EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with(":\n" + failure.message() + "\n"));
        return failure.message();
    }
    testing::internal::GetCapturedStderr();
    // Matches none of the expected messages, so an operation that wrongly succeeds fails its case.
    return "no failure";
}

TEST(DurationArithmetic, BrokenLimitsAreNativeFailures) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    constexpr auto half = std::uint64_t{1} << 63;
    struct Case {
        // Lambdas without captures convert to this pointer type; most and half are constexpr and
        // need no capture.
        Duration (*operation)();
        std::string_view message;
    };
    // Each limit is met as closely as possible: nanoseconds of exactly 10^9, a difference of -1
    // ns, a carry alone that reaches 2^64 s, and two halves whose seconds sum to exactly 2^64.
    const Case cases[] = {
        {[] { return Duration{3, nanos_per_second}; },
         "a Duration of 3 s 1000000000 ns: the nanoseconds are not below 10^9"},
        {[] { return Duration{0, std::numeric_limits<std::uint32_t>::max()}; },
         "a Duration of 0 s 4294967295 ns: the nanoseconds are not below 10^9"},
        {[] { return Duration{2, 0} - Duration{2, 1}; }, "the Duration 2 s 0 ns minus 2 s 1 ns is below zero"},
        {[] { return Duration{} - Duration{1, 0}; }, "the Duration 0 s 0 ns minus 1 s 0 ns is below zero"},
        {[] { return Duration{most, 999'999'999} + Duration{0, 1}; },
         "the Duration 18446744073709551615 s 999999999 ns plus 0 s 1 ns reaches 2^64 s"},
        {[] { return Duration{1, 0} + Duration{most, 0}; },
         "the Duration 1 s 0 ns plus 18446744073709551615 s 0 ns reaches 2^64 s"},
        {[] { return Duration{half, 0} + Duration{half, 0}; },
         "the Duration 9223372036854775808 s 0 ns plus 9223372036854775808 s 0 ns reaches 2^64 s"},
    };
    for (const auto& [operation, message] : cases) {
        EXPECT_EQ(failure_of(operation), message);
    }
}

// Whether Duration{seconds, nanoseconds} - Duration{0, subtrahend} is a
// constant expression: a constant outside the limits does not compile.
template <std::uint64_t seconds, std::uint32_t nanoseconds, std::uint32_t subtrahend>
concept ConstantDifference = requires {
    typename std::integral_constant<std::uint64_t,
                                    (Duration{seconds, nanoseconds} - Duration{0, subtrahend}).whole_seconds()>;
};
// The first two are valid, the second by a borrow that leaves 0 s 1 ns. The next two break the
// nanosecond limit and go below zero, which makes the concept false instead of stopping the build.
static_assert(ConstantDifference<1, 999'999'999, 0>);
static_assert(ConstantDifference<1, 0, 999'999'999>);
static_assert(!ConstantDifference<1, nanos_per_second, 0>);
static_assert(!ConstantDifference<0, 5, 6>);
static_assert(Duration{3, 999'999'999}.halved() == Duration{1, 999'999'999});
static_assert(Duration{1, 500'000'000} + Duration{0, 500'000'000} == Duration{2, 0});

}  // namespace
}  // namespace tempolith
