// The test that shows CTest's time limit at work (CMakeLists.txt gives it a
// limit of one second): it hangs when TEMPOLITH_NATIVE_TEST_HANG is set, and
// is skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

TEST(TimeLimit, HangsWhenAsked) {
    if (std::getenv("TEMPOLITH_NATIVE_TEST_HANG") == nullptr) {
        GTEST_SKIP() << "hangs only with TEMPOLITH_NATIVE_TEST_HANG set";
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace
