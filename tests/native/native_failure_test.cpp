#include "module/core/native_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace tempolith {
namespace {

TEST(FailedCallMessage, DescribesTheSavedCodeNotTheCurrentErrno) {
    errno = EBADF;
    EXPECT_EQ(failed_call_message("nanosleep", EINTR), "nanosleep failed: Interrupted system call");
    EXPECT_EQ(failed_call_message("clock_gettime(CLOCK_MONOTONIC)", EINVAL),
              "clock_gettime(CLOCK_MONOTONIC) failed: Invalid argument");
}

std::string written;

void capture(std::string_view text) noexcept { written += text; }

TEST(StandardErrorWriter, CarriesEveryReportOnceInstalled) {
    written.clear();
    install_standard_error_writer(&capture);
    write_to_standard_error("first\n");
    EXPECT_THROW(native_failure("second"), NativeFailure);
    install_standard_error_writer(&write_in_place);
    EXPECT_TRUE(written.starts_with("first\nthread '")) << written;
    EXPECT_TRUE(written.ends_with(":\nsecond\n")) << written;
}

}  // namespace
}  // namespace tempolith
