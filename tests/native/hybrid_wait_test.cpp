#include "timing/core/accurate_sleep.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "tests/native/duration_printing.hpp"

namespace tempolith {
namespace {

// A clock that moves only when the wait acts: a blocking wait lasts exactly
// as long as asked, a spin a fixed step. It records every reading and every
// action in order.
struct ScriptedClock {
    struct Action {
        bool blocked;  // otherwise one spin
        Duration span;
        friend bool operator==(const Action&, const Action&) = default;
    };

    ScriptedClock(Duration start, Duration step) : now(start), spin_step(step) {}

    Duration now;
    Duration spin_step;
    std::vector<Duration> readings;
    std::vector<Action> actions;

    void wait_for(Duration target) {
        wait_until_elapsed(
            target,
            [this] {
                readings.push_back(now);
                return now;
            },
            [this](Duration span) {
                actions.push_back({true, span});
                now = now + span;
            },
            [this] {
                actions.push_back({false, {}});
                now = now + spin_step;
            });
    }

    std::vector<Duration> blocking_waits() const {
        std::vector<Duration> waits;
        for (const Action& action : actions) {
            if (action.blocked) {
                waits.push_back(action.span);
            }
        }
        return waits;
    }
};

constexpr ScriptedClock::Action spin{false, {}};

constexpr Duration nanoseconds(std::uint32_t count) { return {0, count}; }

TEST(HybridWait, SpinThresholdIsTwoHundredMicroseconds) {
    EXPECT_FALSE((Duration{0, 200'000}) > spin_threshold);
    EXPECT_TRUE((Duration{0, 200'001}) > spin_threshold);
    EXPECT_TRUE((Duration{1, 0}) > spin_threshold);
}

TEST(HybridWait, OneSecondIsThirteenHalvingWaitsThenSpinning) {
    ScriptedClock clock({}, nanoseconds(1'000));
    clock.wait_for({1, 0});

    // Each wait is half of what remained, rounded down; after the last,
    // 122,071 ns remain, at or below the threshold.
    const std::vector<Duration> halves = {
        nanoseconds(500'000'000), nanoseconds(250'000'000), nanoseconds(125'000'000), nanoseconds(62'500'000),
        nanoseconds(31'250'000),  nanoseconds(15'625'000),  nanoseconds(7'812'500),   nanoseconds(3'906'250),
        nanoseconds(1'953'125),   nanoseconds(976'562),     nanoseconds(488'281),     nanoseconds(244'141),
        nanoseconds(122'070)};
    EXPECT_EQ(clock.blocking_waits(), halves);
    ASSERT_GE(clock.actions.size(), halves.size());
    // The blocking waits come first, and 122,071 ns take 123 steps of 1 us.
    const std::vector<ScriptedClock::Action> after_waits(clock.actions.begin() + std::ssize(halves), clock.actions.end());
    EXPECT_EQ(after_waits, std::vector<ScriptedClock::Action>(123, spin));

    // One reading per pass, and the first one at or past the target ends it.
    ASSERT_EQ(clock.readings.size(), clock.actions.size() + 1);
    EXPECT_EQ(clock.readings.back(), (Duration{1, 929}));
    clock.readings.pop_back();
    for (const Duration& reading : clock.readings) {
        EXPECT_LT(reading, (Duration{1, 0}));
    }
}

TEST(HybridWait, WhatRemainsDecidesBetweenBlockingAndSpinning) {
    struct Case {
        Duration target;
        Duration first_reading;
        ScriptedClock::Action first_action;
    };
    const Case cases[] = {
        {nanoseconds(200'000), {}, spin},
        {nanoseconds(200'001), {}, {true, nanoseconds(100'000)}},
        {{3, 0}, {2, 999'800'000}, spin},
        {{3, 0}, {2, 999'799'999}, {true, nanoseconds(100'000)}},
        {{3, 1}, {2, 1}, {true, nanoseconds(500'000'000)}},
    };
    for (const auto& [target, first_reading, first_action] : cases) {
        ScriptedClock clock(first_reading, nanoseconds(1'000));
        clock.wait_for(target);
        ASSERT_FALSE(clock.actions.empty());
        EXPECT_EQ(clock.actions.front(), first_action) << testing::PrintToString(target);
    }
}

TEST(HybridWait, AReadingExactlyAtTheTargetEndsTheWait) {
    ScriptedClock at_once({2, 5}, nanoseconds(1));
    at_once.wait_for({2, 5});
    EXPECT_EQ(at_once.readings, std::vector<Duration>{(Duration{2, 5})});
    EXPECT_TRUE(at_once.actions.empty());

    // 300,000 ns: one wait of 150,000 ns, then three spins of 50,000 ns land
    // exactly on the target.
    ScriptedClock landing({}, nanoseconds(50'000));
    landing.wait_for(nanoseconds(300'000));
    EXPECT_EQ(landing.actions, (std::vector<ScriptedClock::Action>{{true, nanoseconds(150'000)}, spin, spin, spin}));
    EXPECT_EQ(landing.readings.back(), nanoseconds(300'000));
}

}  // namespace
}  // namespace tempolith
