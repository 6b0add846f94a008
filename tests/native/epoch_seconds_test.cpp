#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clocks/core/wall_clock.hpp"

namespace tempolith {
namespace {

// A reading within the epoch's first second becomes the binary64 nearest to
// its nanoseconds times 10^-9, the value that the decimal text "Ne-9" reads
// as; one rounding step off shows for most of the small counts.
TEST(EpochSeconds, AReadingWithinTheFirstSecondIsTheNearestBinary64) {
    for (long nanoseconds = 1; nanoseconds < 2000; ++nanoseconds) {
        const std::string decimal = std::to_string(nanoseconds) + "e-9";
        const auto seconds = epoch_seconds_from(timespec{0, nanoseconds});
        ASSERT_TRUE(seconds);
        EXPECT_EQ(*seconds, std::strtod(decimal.c_str(), nullptr)) << decimal;
    }
}

}  // namespace
}  // namespace tempolith
