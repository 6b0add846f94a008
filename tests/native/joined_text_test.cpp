#include "module/core/joined_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tempolith {
namespace {

TEST(JoinedText, IntegersAtTheirLimitsInDecimal) {
    EXPECT_EQ(joined_text(std::size_t{0}), "0");
    EXPECT_EQ(joined_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(joined_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(joined_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(joined_text(std::numeric_limits<std::uint8_t>::max()), "255");
    EXPECT_EQ(joined_text(std::numeric_limits<signed char>::min()), "-128");
    EXPECT_EQ(joined_text(-1), "-1");
}

TEST(JoinedText, PiecesInOrder) {
    const std::string owned = "x";
    EXPECT_EQ(joined_text(), "");
    EXPECT_EQ(joined_text("", std::string_view{}, std::string{}), "");
    EXPECT_EQ(joined_text(owned, " takes ", std::size_t{3}, std::string_view(" of "), 12u, owned), "x takes 3 of 12x");
    // Text is taken whole, NUL characters included.
    EXPECT_EQ(joined_text(std::string_view("a\0b", 3), 7), std::string("a\0b7", 4));
}

}  // namespace
}  // namespace tempolith
