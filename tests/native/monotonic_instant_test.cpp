#include "timing/core/monotonic_instant.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "module/core/native_failure.hpp"
#include "tests/native/duration_printing.hpp"

namespace tempolith {
namespace {

constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
constexpr auto highest = std::numeric_limits<std::int64_t>::max();

MonotonicInstant instant(std::int64_t seconds, long nanoseconds) {
    return MonotonicInstant::from_timespec({seconds, nanoseconds});
}

TEST(MonotonicInstant, SinceBorrowsASecond) {
    const MonotonicInstant earlier = instant(10, 900'000'000);
    EXPECT_EQ(earlier.since(instant(12, 100'000'000)), (Duration{1, 200'000'000}));
    EXPECT_EQ(earlier.since(instant(10, 900'000'001)), (Duration{0, 1}));
    EXPECT_EQ(earlier.since(earlier), (Duration{}));
}

TEST(MonotonicInstant, ALaterInstantGivesZero) {
    const MonotonicInstant later = instant(10, 5);
    EXPECT_EQ(later.since(instant(10, 4)), (Duration{}));
    EXPECT_EQ(later.since(instant(-3, 999'999'999)), (Duration{}));
    const MonotonicInstant future = MonotonicInstant::now() + Duration{3600, 0};
    EXPECT_EQ(future.elapsed(), (Duration{}));
}

TEST(MonotonicInstant, NegativeSecondsCompareAsSigned) {
    EXPECT_LT(instant(-1, 999'999'999), instant(0, 0));
    EXPECT_LT(instant(lowest, 0), instant(-1, 0));
    EXPECT_LT(instant(highest - 1, 999'999'999), instant(highest, 0));
    EXPECT_EQ(instant(-1, 500'000'000).since(instant(1, 0)), (Duration{1, 500'000'000}));
    EXPECT_EQ(MonotonicInstant{}, instant(0, 0));
}

TEST(MonotonicInstant, InstantsAtTheEndsOfTheRangeAreFarApart) {
    constexpr auto all_seconds = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(instant(lowest, 0).since(instant(highest, 999'999'999)), (Duration{all_seconds, 999'999'999}));
    EXPECT_EQ(instant(lowest, 500).since(instant(highest, 100)), (Duration{all_seconds - 1, 999'999'600}));
    EXPECT_EQ(instant(-1, 0).since(instant(highest, 0)), (Duration{std::uint64_t{1} << 63, 0}));
    EXPECT_EQ(instant(lowest, 0).since(instant(0, 0)), (Duration{std::uint64_t{1} << 63, 0}));
}

TEST(MonotonicInstant, MovingOnBySinceGivesTheLaterInstant) {
    struct Case {
        MonotonicInstant from;
        Duration span;
        MonotonicInstant to;
    };
    const Case cases[] = {
        {instant(10, 900'000'000), {1, 200'000'000}, instant(12, 100'000'000)},
        {instant(-1, 500'000'000), {0, 500'000'000}, instant(0, 0)},
        {instant(lowest, 0), {std::numeric_limits<std::uint64_t>::max(), 999'999'999}, instant(highest, 999'999'999)},
        {instant(5, 5), {}, instant(5, 5)},
    };
    for (const auto& [from, span, to] : cases) {
        EXPECT_EQ(from + span, to);
        EXPECT_EQ(from.since(to), span);
    }
    testing::internal::CaptureStderr();
    EXPECT_THROW((void)(instant(highest, 999'999'999) + Duration{0, 1}), NativeFailure);
    EXPECT_THROW((void)(instant(0, 0) + Duration{std::uint64_t{1} << 63, 0}), NativeFailure);
    testing::internal::GetCapturedStderr();
}

TEST(MonotonicInstant, InvalidReadingsAreNativeFailures) {
    testing::internal::CaptureStderr();
    EXPECT_THROW((void)instant(1, 1'000'000'000), NativeFailure);
    EXPECT_THROW((void)instant(1, -1), NativeFailure);
    const std::string reports = testing::internal::GetCapturedStderr();
    // Reported where the instant takes the reading, as the clock itself.
    EXPECT_NE(reports.find("/monotonic_instant.cpp:"), std::string::npos) << reports;
    EXPECT_NE(reports.find(":\nthe monotonic clock reported 1000000000 nanoseconds\n"), std::string::npos) << reports;
    EXPECT_TRUE(reports.ends_with(":\nthe monotonic clock reported -1 nanoseconds\n")) << reports;
    EXPECT_EQ(instant(7, 999'999'999).since(instant(8, 0)), (Duration{0, 1}));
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
