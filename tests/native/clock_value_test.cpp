/*
 * Checks the clock arithmetic on fixed instants and supplied wall-clock readings, so that results
 * can be compared exactly. A value starts from a creation instant and an epoch time, then keeps
 * two numbers that add, add_time and reset change: the offset subtracted from elapsed time, and
 * the epoch time that goes with it. Only the check of epoch_seconds_now reads the real clock.
 */
#include "clocks/core/clock_value.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "clocks/core/wall_clock.hpp"
#include "module/core/native_failure.hpp"

namespace tempolith {
namespace {

// An arbitrary origin: the tests depend only on the distance from it, which at() adds.
const MonotonicInstant created = MonotonicInstant::from_timespec({1000, 0});

MonotonicInstant at(std::uint64_t seconds, std::uint32_t nanoseconds) {
    return created + Duration{seconds, nanoseconds};
}

TEST(WallClock, SecondsSinceTheEpoch) {
    EXPECT_EQ(epoch_seconds_from({12, 500'000'000}), 12.5);
    EXPECT_EQ(epoch_seconds_from({0, 0}), 0.0);  // exactly the epoch is no error
    // One nanosecond before the epoch: a negative time gives an empty result, whereas nanoseconds
    // outside 0 to 999,999,999 throw.
    EXPECT_FALSE(epoch_seconds_from({-1, 999'999'999}).has_value());
    EXPECT_FALSE(epoch_seconds_from({-86400, 0}).has_value());
    EXPECT_THROW((void)epoch_seconds_from({5, 1'000'000'000}), NativeFailure);
    EXPECT_THROW((void)epoch_seconds_from({5, -1}), NativeFailure);
    const auto now = epoch_seconds_now();
    ASSERT_TRUE(now);
    EXPECT_GT(*now, 1.7e9);
}

TEST(ClockValue, ConstructionNeedsAWallClockAfterTheEpoch) {
    EXPECT_FALSE(ClockValue::start(created, epoch_seconds_from({-5, 0})).has_value());
    const auto value = ClockValue::start(created, epoch_seconds_from({100, 0}));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->time_at_last_reset, 0.0);
    // Negative zero compares equal to 0.0, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(value->time_at_last_reset));
    EXPECT_EQ(value->epoch_time_at_last_reset, 100.0);
}

TEST(ClockValue, WorkedSequence) {
    auto value = *ClockValue::start(created, epoch_seconds_from({100, 0}));
    // Elapsed time since creation, less the offset unless apply_zero is false.
    auto time_at = [&](MonotonicInstant reading, bool apply_zero = true) {
        return value.time_given(value.creation_instant.since(reading), apply_zero);
    };
    EXPECT_EQ(time_at(at(3, 250'000'000)), 3.25);

    // add raises both numbers, so the time read falls: 3.25 - 1.5 = 1.75.
    value.add(1.5);
    EXPECT_EQ(value.time_at_last_reset, 1.5);
    EXPECT_EQ(value.epoch_time_at_last_reset, 101.5);
    EXPECT_EQ(time_at(at(3, 250'000'000)), 1.75);

    // add_time goes the other way: the offset drops from 1.5 to 1.0 and the same reading gives
    // 2.25.
    value.add_time(0.5);
    EXPECT_EQ(value.time_at_last_reset, 1.0);
    EXPECT_EQ(value.epoch_time_at_last_reset, 101.0);
    EXPECT_EQ(time_at(at(3, 250'000'000)), 2.25);
    EXPECT_EQ(time_at(at(3, 250'000'000), false), 3.25);

    // The new offset is 10 elapsed + 2.0 = 12.0, whatever it was before, and the epoch time is
    // replaced by the reading, 110. Half a second later the clock shows 10.5 - 12.0 = -1.5.
    ASSERT_TRUE(value.reset(2.0, value.creation_instant.since(at(10, 0)), [] { return epoch_seconds_from({110, 0}); }));
    EXPECT_EQ(value.time_at_last_reset, 12.0);
    EXPECT_EQ(value.epoch_time_at_last_reset, 110.0);
    EXPECT_EQ(time_at(at(10, 500'000'000)), -1.5);
    EXPECT_EQ(time_at(at(10, 500'000'000), false), 10.5);
}

TEST(ClockValue, AddThenAddTimeRestoresExactSums) {
    auto value = *ClockValue::start(created, epoch_seconds_from({100, 0}));
    value.add(1.5);
    value.add(1.5);
    value.add_time(1.5);
    // 0 + 1.5 + 1.5 - 1.5; these values are exact in binary, so plain equality holds.
    EXPECT_EQ(value.time_at_last_reset, 1.5);
    EXPECT_EQ(value.epoch_time_at_last_reset, 101.5);
}

TEST(ClockValue, ResetWithTheWallClockBeforeTheEpochKeepsTheNewOffset) {
    auto value = *ClockValue::start(created, epoch_seconds_from({100, 0}));
    const auto reset = value.reset(1.0, Duration{4, 0}, [] { return epoch_seconds_from({-3, 0}); });
    EXPECT_FALSE(reset.has_value());
    // The offset is already 1.0 + 4 = 5.0 when the wall clock gives no time; the epoch time keeps
    // its old 100.
    EXPECT_EQ(value.time_at_last_reset, 5.0);
    EXPECT_EQ(value.epoch_time_at_last_reset, 100.0);
}

TEST(ClockValue, ResetWithAFailingWallClockKeepsTheNewOffset) {
    auto value = *ClockValue::start(created, epoch_seconds_from({100, 0}));
    // Here the reading throws instead of coming back empty, and the value is left in the same
    // state.
    EXPECT_THROW((void)value.reset(1.0, Duration{4, 0}, [] { return epoch_seconds_from({5, 1'000'000'000}); }),
                 NativeFailure);
    EXPECT_EQ(value.time_at_last_reset, 5.0);
    EXPECT_EQ(value.epoch_time_at_last_reset, 100.0);
}

TEST(ClockValue, ResetReadsTheWallClockAfterStoringTheOffset) {
    auto value = *ClockValue::start(created, epoch_seconds_from({100, 0}));
    double offset_seen_by_wall_clock = -1.0;
    ASSERT_TRUE(value.reset(1.0, Duration{4, 0}, [&] {
        // Looks at the value from inside the callback, which shows the order of the two steps
        // directly.
        offset_seen_by_wall_clock = value.time_at_last_reset;
        return epoch_seconds_from({104, 0});
    }));
    EXPECT_EQ(offset_seen_by_wall_clock, 5.0);
}

TEST(ClockValue, NaNThroughAddLastsUntilReset) {
    auto value = *ClockValue::start(created, epoch_seconds_from({100, 0}));
    value.add(std::nan(""));
    EXPECT_TRUE(std::isnan(value.time_given(Duration{1, 0}, true)));
    // The raw elapsed time never involves the offset, so the NaN does not reach it.
    EXPECT_EQ(value.time_given(Duration{1, 0}, false), 1.0);
    // reset assigns both numbers instead of adding to them, which clears the NaN: the offset
    // becomes 1.0, and 3 - 1 = 2.
    ASSERT_TRUE(value.reset(0.0, Duration{1, 0}, [] { return epoch_seconds_from({101, 0}); }));
    EXPECT_EQ(value.time_given(Duration{3, 0}, true), 2.0);
    EXPECT_EQ(value.epoch_time_at_last_reset, 101.0);
}

}  // namespace
}  // namespace tempolith
