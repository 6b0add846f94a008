#include "module/native_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tempolith {
namespace {

TEST(FailedCallMessage, DescribesTheSavedCodeNotTheCurrentErrno) {
    errno = EBADF;
    EXPECT_EQ(failed_call_message("nanosleep", EINTR), "nanosleep failed: Interrupted system call");
    EXPECT_EQ(failed_call_message("clock_gettime(CLOCK_MONOTONIC)", EINVAL),
              "clock_gettime(CLOCK_MONOTONIC) failed: Invalid argument");
}

}  // namespace
}  // namespace tempolith
