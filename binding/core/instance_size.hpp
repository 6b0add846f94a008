// Instance sizes that keep neighbouring instances off each other's cache
// lines. The allocator hands out blocks of one size side by side, so
// instances made one after another are neighbours; a write to one
// instance's line on one core then stalls every core that reads its
// neighbour on that line.
#pragma once

#include <cstddef>

namespace tempolith {

// The coherence unit of x86-64 and of the usual arm64 cores. A constant
// rather than std::hardware_destructive_interference_size, which follows
// -mtune and could give two builds of one release different layouts.
inline constexpr std::size_t cache_line_size = 64;

constexpr std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// The size to allocate for a record of `record_size` bytes so that no cache
// line holds bytes of two neighbouring records, where the allocator aligns
// every block to at least `alignment` (a power of two up to the line size).
// The line holding a record's last byte ends at most line - alignment bytes
// past the record's end rounded up to the alignment; the next block starts
// no earlier than that.
constexpr std::size_t size_apart(std::size_t record_size, std::size_t alignment) {
    return round_up(record_size, alignment) + cache_line_size - alignment;
}

}  // namespace tempolith
