// CLOCK_MONOTONIC in nanoseconds: the clock behind Python's
// time.monotonic_ns and time.perf_counter_ns on Linux, so that the native
// benchmarks' timestamps compare with the Python ones.
#pragma once

#include <cstdint>
#include <ctime>

namespace tempolith::bench {

inline std::int64_t monotonic_ns() {
    timespec reading{};
    clock_gettime(CLOCK_MONOTONIC, &reading);
    return std::int64_t{reading.tv_sec} * 1'000'000'000 + reading.tv_nsec;
}

}  // namespace tempolith::bench
