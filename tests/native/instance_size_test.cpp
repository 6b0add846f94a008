#include "binding/core/instance_size.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace tempolith {
namespace {

// Puts a record at every offset within a line that the alignment allows,
// the next one `spacing` bytes further, and looks for a line that holds
// bytes of both.
bool neighbours_share_a_line(std::size_t record, std::size_t alignment, std::size_t spacing) {
    for (std::size_t offset = 0; offset < cache_line_size; offset += alignment) {
        const std::size_t last_line_of_first = (offset + record - 1) / cache_line_size;
        const std::size_t first_line_of_second = (offset + spacing) / cache_line_size;
        if (first_line_of_second <= last_line_of_first) {
            return true;
        }
    }
    return false;
}

TEST(SizeApart, NeighboursNeverShareALine) {
    // The clock record is 72 bytes on the free-threaded build, 56 on the
    // other; the rest are the awkward cases around line and alignment.
    for (const std::size_t record : {1UZ, 8UZ, 40UZ, 56UZ, 63UZ, 64UZ, 65UZ, 72UZ, 104UZ, 120UZ, 128UZ, 200UZ}) {
        for (const std::size_t alignment : {8UZ, 16UZ, 32UZ, 64UZ}) {
            SCOPED_TRACE(testing::Message() << record << " bytes aligned to " << alignment);
            const std::size_t size = size_apart(record, alignment);
            EXPECT_GE(size, record);
            EXPECT_EQ(size % alignment, 0U);
            EXPECT_FALSE(neighbours_share_a_line(record, alignment, size));
        }
    }
}

TEST(SizeApart, PlainNeighboursDoShareLines) {
    // The check above can fail: records packed at their own size do share
    // lines, as do records spaced to a whole number of lines when they are
    // not aligned to one.
    EXPECT_TRUE(neighbours_share_a_line(72, 8, 80));
    EXPECT_TRUE(neighbours_share_a_line(40, 16, round_up(40, cache_line_size)));
}

}  // namespace
}  // namespace tempolith
