// The hybrid wait: blocking waits of half the remaining time while more than
// the spin threshold remains, then a busy-wait on the monotonic clock.
// Touches no Python object, so it runs with the interpreter released.
#pragma once

#include <expected>
#include <string_view>

#include "timing/core/duration.hpp"

namespace tempolith {

// Blocks the calling thread for at least `span`, resuming after signals.
void blocking_sleep(Duration span);

// Returns at the first monotonic reading at or past t seconds from the call;
// at once for t <= 0. Fails, before waiting, when t cannot be a Duration.
std::expected<void, std::string_view> accurate_sleep(double t);

}  // namespace tempolith
