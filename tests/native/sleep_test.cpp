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

#include "module/core/joined_text.hpp"
#include "module/core/native_failure.hpp"
#include "tests/native/duration_printing.hpp"
#include "timing/core/monotonic_instant.hpp"

namespace {

// The errno that the next nanosleep call fails with, if not zero.
std::atomic<int> next_nanosleep_error{0};

// How many of this thread's monotonic readings go through before the next
// one fails with EINVAL; none fails while it is negative. Per thread, so
// that no other thread's reading (the test framework's, a sanitizer's)
// meets the failure.
thread_local int monotonic_readings_before_failure = -1;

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

// The same for clock_gettime, failing CLOCK_MONOTONIC readings on demand.
extern "C" int clock_gettime(clockid_t clock, timespec* reading) noexcept {
    if (clock == CLOCK_MONOTONIC && monotonic_readings_before_failure >= 0 &&
        monotonic_readings_before_failure-- == 0) {
        errno = EINVAL;
        return -1;
    }
    using ClockGettime = int (*)(clockid_t, timespec*);
    static const auto next = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return next(clock, reading);
}

namespace tempolith {
namespace {

constexpr std::string_view monotonic_failed = "clock_gettime(CLOCK_MONOTONIC) failed: Invalid argument";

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

// A clock that fails at the sleep's start, in its first pass or after a
// blocking wait comes back as a failure, at the reading, with no report.
TEST(AccurateSleep, AFailingClockComesBackAsAFailureWithNoReport) {
    for (const int readings_before : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << readings_before << " readings before the failure");
        testing::internal::CaptureStderr();
        monotonic_readings_before_failure = readings_before;
        const auto slept = accurate_sleep(0.01);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(monotonic_readings_before_failure, -1) << "the failing reading was not made";
        monotonic_readings_before_failure = -1;
        ASSERT_FALSE(slept);
        EXPECT_EQ(slept.error().message, monotonic_failed);
        EXPECT_TRUE(std::string_view(slept.error().where.file_name()).ends_with("monotonic_instant.cpp"))
            << slept.error().where.file_name();
    }
}

// Outside a wait (the clocks' readings) the same failure is reported at
// once and thrown. Here, beside the failing clock_gettime.
TEST(MonotonicInstant, AFailingClockOutsideAWaitIsReportedAndThrown) {
    testing::internal::CaptureStderr();
    monotonic_readings_before_failure = 0;
    try {
        MonotonicInstant::now();
        ADD_FAILURE() << "the reading returned";
    } catch (const NativeFailure& failure) {
        EXPECT_EQ(failure.message(), monotonic_failed);
    }
    monotonic_readings_before_failure = -1;
    EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with(joined_text(":\n", monotonic_failed, "\n")));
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
