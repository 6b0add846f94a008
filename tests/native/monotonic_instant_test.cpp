#include "timing/monotonic_instant.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "module/native_failure.hpp"

namespace tempolith {
namespace {

TEST(MonotonicInstant, SinceBorrowsASecond) {
    const MonotonicInstant earlier{10, 900'000'000};
    EXPECT_EQ(earlier.since({12, 100'000'000}), (Duration{1, 200'000'000}));
    EXPECT_EQ(earlier.since({10, 900'000'001}), (Duration{0, 1}));
    EXPECT_EQ(earlier.since(earlier), (Duration{}));
}

TEST(MonotonicInstant, ALaterInstantGivesZero) {
    const MonotonicInstant later{10, 5};
    EXPECT_EQ(later.since({10, 4}), (Duration{}));
    EXPECT_EQ(later.since({-3, 999'999'999}), (Duration{}));
    const MonotonicInstant future{MonotonicInstant::now().seconds + 3600, 0};
    EXPECT_EQ(future.elapsed(), (Duration{}));
}

TEST(MonotonicInstant, NegativeSecondsCompareAsSigned) {
    EXPECT_LT((MonotonicInstant{-1, 999'999'999}), (MonotonicInstant{0, 0}));
    EXPECT_EQ((MonotonicInstant{-1, 500'000'000}).since({1, 0}), (Duration{1, 500'000'000}));
}

TEST(MonotonicInstant, InstantsAtTheEndsOfTheRangeAreFarApart) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    constexpr auto all_seconds = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ((MonotonicInstant{lowest, 0}).since({highest, 999'999'999}), (Duration{all_seconds, 999'999'999}));
    EXPECT_EQ((MonotonicInstant{lowest, 500}).since({highest, 100}), (Duration{all_seconds - 1, 999'999'600}));
    EXPECT_EQ((MonotonicInstant{-1, 0}).since({highest, 0}), (Duration{std::uint64_t{1} << 63, 0}));
    EXPECT_EQ((MonotonicInstant{lowest, 0}).since({0, 0}), (Duration{std::uint64_t{1} << 63, 0}));
}

TEST(MonotonicInstant, InvalidReadingsAreNativeFailures) {
    EXPECT_THROW((void)MonotonicInstant::from_timespec({1, 1'000'000'000}), NativeFailure);
    EXPECT_THROW((void)MonotonicInstant::from_timespec({1, -1}), NativeFailure);
    EXPECT_EQ(MonotonicInstant::from_timespec({7, 999'999'999}), (MonotonicInstant{7, 999'999'999}));
}

TEST(MonotonicInstant, NowNeverGoesBack) {
    MonotonicInstant previous = MonotonicInstant::now();
    for (int i = 0; i < 10000; ++i) {
        const MonotonicInstant next = MonotonicInstant::now();
        ASSERT_LE(previous, next);
        previous = next;
    }
}

}  // namespace
}  // namespace tempolith
