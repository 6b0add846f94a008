#include "module/core/native_trap.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <expected>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tempolith {
namespace {

using namespace std::string_literals;

// Runs `body` as an entry does: a failure it throws is trapped as its
// message.
template <class Body>
auto trap_native_failure(const Body& body) -> std::expected<std::invoke_result_t<const Body&>, std::string> {
    try {
        return body();
    } catch (...) {
        return std::unexpected(trapped_failure_message());
    }
}

TEST(NativeTrap, AResultPassesThrough) {
    auto body = [] { return 7; };
    EXPECT_EQ(trap_native_failure(body), 7);
}

TEST(NativeTrap, ANativeFailureKeepsItsWholeMessageWithoutASecondReport) {
    const std::string message = "before\0after"s;
    auto body = [&]() -> int { throw NativeFailure(message); };
    testing::internal::CaptureStderr();
    const auto trapped = trap_native_failure(body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(trapped);
    EXPECT_EQ(trapped.error(), message);
}

TEST(NativeTrap, OtherExceptionsAreReportedWhereTrapped) {
    struct Case {
        std::function<int()> body;
        std::string message;
    };
    const Case cases[] = {
        {[]() -> int { throw std::length_error("too long"); }, "too long"},
        {[]() -> int { throw 5; }, failure_without_message},
    };
    for (const auto& [body, message] : cases) {
        testing::internal::CaptureStderr();
        const auto trapped = trap_native_failure(body);
        const std::string report = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(trapped);
        EXPECT_EQ(trapped.error(), message);
        EXPECT_TRUE(report.starts_with("thread '")) << report;
        EXPECT_NE(report.find(" failed at "), std::string::npos) << report;
        EXPECT_TRUE(report.ends_with(":\n" + message + "\n")) << report;
    }
}

// A thread cancelled inside a trapped body unwinds through the trap: it is
// not a failure, and nothing is reported.
TEST(NativeTrap, AThreadEndingInsideTheBodyEndsWithoutAReport) {
    struct Outcome {
        bool trap_returned = false;
    } outcome;
    const auto run = [](void* argument) -> void* {
        auto body = []() -> int {
            pthread_cancel(pthread_self());
            pthread_testcancel();
            return 0;
        };
        [[maybe_unused]] const auto trapped = trap_native_failure(body);
        static_cast<Outcome*>(argument)->trap_returned = true;
        return nullptr;
    };
    testing::internal::CaptureStderr();
    pthread_t thread{};
    ASSERT_EQ(pthread_create(&thread, nullptr, run, &outcome), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(outcome.trap_returned);
}

}  // namespace
}  // namespace tempolith
