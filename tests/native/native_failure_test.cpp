#include "module/core/native_failure.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

extern "C" void interrupt(int) {}

// Several reports at once, each far longer than a pipe holds, to a standard
// error read a little at a time while every writer is signalled over and
// over, with a handler that does not restart calls: each writer's waits end
// in EINTR or in a partial write, and each report still arrives whole, one
// after another.
TEST(WriteInPlace, ReportsArriveWholeThroughSignalsAndPartialWrites) {
    std::array<int, 2> pipe_ends{};
    ASSERT_EQ(pipe(pipe_ends.data()), 0);
    const int reading = pipe_ends[0];
    ASSERT_EQ(fcntl(reading, F_SETFL, O_NONBLOCK), 0);
    const int saved_standard_error = dup(STDERR_FILENO);
    ASSERT_EQ(dup2(pipe_ends[1], STDERR_FILENO), STDERR_FILENO);
    close(pipe_ends[1]);
    struct sigaction interrupting{};
    interrupting.sa_handler = interrupt;
    sigemptyset(&interrupting.sa_mask);
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &previous), 0);

    constexpr std::size_t report_size = 1 << 20;
    const std::vector<std::string> reports{std::string(report_size, 'a'), std::string(report_size, 'b'),
                                           std::string(report_size, 'c')};
    std::atomic<std::size_t> finished{0};
    std::vector<std::thread> writers;
    for (const std::string& report : reports) {
        writers.emplace_back([&finished, &report] {
            write_in_place(report);
            ++finished;
        });
    }
    std::string arrived;
    for (;;) {
        for (std::thread& writer : writers) {
            pthread_kill(writer.native_handle(), SIGUSR1);
        }
        const bool all_written = finished == writers.size();
        std::array<char, 4096> piece{};
        if (const ssize_t size = read(reading, piece.data(), piece.size()); size > 0) {
            arrived.append(piece.data(), static_cast<std::size_t>(size));
        } else if (all_written) {
            break;
        } else {
            const timespec pause{0, 20'000};
            nanosleep(&pause, nullptr);
        }
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    dup2(saved_standard_error, STDERR_FILENO);
    close(saved_standard_error);
    close(reading);
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_EQ(arrived.size(), reports.size() * report_size);
    std::string order;
    for (std::size_t start = 0; start < arrived.size(); start += report_size) {
        const std::string_view one = std::string_view(arrived).substr(start, report_size);
        EXPECT_EQ(one.find_first_not_of(one.front()), std::string_view::npos) << "a report in pieces at " << start;
        order += one.front();
    }
    std::ranges::sort(order);
    EXPECT_EQ(order, "abc");
}

}  // namespace
}  // namespace tempolith
