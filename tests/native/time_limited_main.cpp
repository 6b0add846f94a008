// The native tests' entry point: GoogleTest's own, with a time limit on
// each test. A test that hangs ends the run with its name on standard error
// and exit status 1, instead of stopping the test command until CI's limit.
// TEMPOLITH_TEST_TIME_LIMIT sets the limit in seconds (120 by default).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::chrono::seconds time_limit() {
    const char* setting = std::getenv("TEMPOLITH_TEST_TIME_LIMIT");
    const long seconds = setting != nullptr ? std::strtol(setting, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 120);
}

class TimeLimit : public testing::EmptyTestEventListener {
public:
    explicit TimeLimit(std::chrono::seconds limit) : limit_(limit), watcher_([this] { watch(); }) {}

    ~TimeLimit() override {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        watcher_.join();
    }

    void OnTestStart(const testing::TestInfo& test) override {
        change(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo&) override { change({}); }

private:
    void change(std::string running) {
        {
            const std::lock_guard lock(mutex_);
            running_ = std::move(running);
            ++changes_;
        }
        changed_.notify_all();
    }

    void watch() {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            const auto seen = changes_;
            const bool moved_on =
                changed_.wait_for(lock, limit_, [&] { return finished_ || changes_ != seen; });
            if (!moved_on && !running_.empty()) {
                const std::string message = "tempolith_native_tests: " + running_ + " still runs after " +
                                            std::to_string(limit_.count()) + " s: stopped\n";
                [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message.data(), message.size());
                std::_Exit(1);
            }
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string running_;
    unsigned long changes_ = 0;
    bool finished_ = false;
    std::thread watcher_;  // last, so that it starts once the rest is made
};

// Run only when asked for by name, to show that the limit works.
TEST(TimeLimit, DISABLED_Hangs) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit(time_limit()));
    return RUN_ALL_TESTS();
}
