#include "timing/core/accurate_sleep.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits>
#include <string_view>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/time.h>

#include "module/core/native_failure.hpp"
#include "tests/native/duration_printing.hpp"
#include "timing/core/monotonic_instant.hpp"

namespace {

// The errno that the next nanosleep call fails with, if not zero.
std::atomic<int> next_nanosleep_error{0};

}  // namespace

// This program's own nanosleep stands before the C library's for every call
// in it, the module's code included, so that a test can make one call fail
// as the system would; all others go on to the next definition.
extern "C" int nanosleep(const timespec* request, timespec* remaining) {
    if (const int code = next_nanosleep_error.exchange(0); code != 0) {
        errno = code;
        return -1;
    }
    using Nanosleep = int (*)(const timespec*, timespec*);
    static const auto next = reinterpret_cast<Nanosleep>(dlsym(RTLD_NEXT, "nanosleep"));
    return next(request, remaining);
}

namespace tempolith {
namespace {

TEST(AccurateSleep, NeverReturnsBeforeTheTarget) {
    for (double t : {1e-6, 5e-5, 2e-4, 2.01e-4, 1e-3, 3e-3}) {
        for (int i = 0; i < 20; ++i) {
            const MonotonicInstant start = MonotonicInstant::now();
            ASSERT_TRUE(accurate_sleep(t));
            EXPECT_GE(start.elapsed(), *Duration::from_seconds(t)) << t;
        }
    }
}

TEST(AccurateSleep, NonPositiveReturnsAtOnceAndBadValuesFailBeforeWaiting) {
    for (double t : {0.0, -0.0, -5.0, -std::numeric_limits<double>::infinity(), 1e-10}) {
        const MonotonicInstant start = MonotonicInstant::now();
        EXPECT_TRUE(accurate_sleep(t));
        EXPECT_LT(start.elapsed(), (Duration{0, 50'000'000}));
    }
    for (double t : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     18446744073709551616.0}) {
        const auto slept = accurate_sleep(t);
        ASSERT_FALSE(slept);
        EXPECT_EQ(slept.error().message, duration_conversion_failure);
    }
}

// A refused request ends the sleep with a failure that names the error and
// the place of the call, and writes no report: the caller writes it once it
// may (not inside a wait that a cancel may end).
TEST(AccurateSleep, ARefusedRequestComesBackAsAFailureWithNoReport) {
    next_nanosleep_error = EINVAL;
    testing::internal::CaptureStderr();
    const auto slept = accurate_sleep(0.01);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(slept);
    EXPECT_EQ(slept.error().message, "nanosleep failed: Invalid argument");
    EXPECT_TRUE(std::string_view(slept.error().where.file_name()).ends_with("accurate_sleep.cpp"))
        << slept.error().where.file_name();
}

// Interrupts a wait once a millisecond, and stops after ten thousand
// times, ten seconds at the least: a sleep that starts its whole request
// again after each interruption would last for as long, and then bounds the
// test's length.
constexpr int interruptions_at_most = 10'000;
std::atomic<int> interruptions{0};

extern "C" void count_interruption(int) {
    if (++interruptions == interruptions_at_most) {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
    }
}

TEST(BlockingSleep, ResumesAfterSignals) {
    struct sigaction action{};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
    interruptions = 0;
    itimerval every_millisecond{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_millisecond, nullptr), 0);
    const MonotonicInstant start = MonotonicInstant::now();
    blocking_sleep({0, 50'000'000});
    const Duration blocked = start.elapsed();
    const MonotonicInstant hybrid_start = MonotonicInstant::now();
    ASSERT_TRUE(accurate_sleep(0.05));
    const Duration hybrid = hybrid_start.elapsed();
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
    EXPECT_GT(interruptions, 0);
    // What remained was slept after each interruption, not the request
    // again: 0.05 s each, where a sleep that starts over takes ten seconds.
    for (const Duration slept : {blocked, hybrid}) {
        EXPECT_GE(slept, (Duration{0, 50'000'000}));
        EXPECT_LT(slept, (Duration{5, 0}));
    }
}

}  // namespace
}  // namespace tempolith
