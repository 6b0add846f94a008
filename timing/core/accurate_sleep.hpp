// The hybrid wait: blocking waits of half the remaining time while more than
// the spin threshold remains, then a busy-wait on the monotonic clock.
// Touches no Python object, so it runs with the interpreter released.
//
// Its decisions are a template over the clock and the waiting they act on:
// accurate_sleep runs them on the monotonic clock, the tests on a scripted
// one, and the loop that accurate_sleep compiles is the plain loop, with no
// indirect call.
#pragma once

#include <concepts>
#include <expected>
#include <type_traits>

#include "module/core/native_failure.hpp"
#include "timing/core/duration.hpp"

namespace tempolith {

// At or below this much remaining the wait spins instead of blocking: a
// blocking wait can overshoot by more than that.
inline constexpr Duration spin_threshold{0, 200'000};

// Reads the time elapsed since the wait began, once per pass, until a
// reading reaches `target`. While more than the spin threshold remains it
// blocks for half of what remains; for the rest it spins.
template <class ReadElapsed, class BlockFor, class Spin>
    requires std::same_as<std::invoke_result_t<ReadElapsed&>, Duration> && std::invocable<BlockFor&, Duration> &&
             std::invocable<Spin&>
void wait_until_elapsed(const Duration target, ReadElapsed read_elapsed, BlockFor block_for, Spin spin) {
    for (;;) {
        const Duration elapsed = read_elapsed();
        if (elapsed >= target) {
            return;
        }
        const Duration remaining = target - elapsed;
        if (remaining > spin_threshold) {
            block_for(remaining.halved());
        } else {
            spin();
        }
    }
}

// One pass of the spin: tells the processor that this is a busy-wait.
void spin_wait_hint();

// Blocks the calling thread for at least `span`, resuming after signals; a
// refused request is thrown as an UnreportedFailure.
void blocking_sleep(Duration span);

// Returns at the first monotonic reading at or past t seconds from the call;
// at once for t <= 0. Fails, before waiting, when t cannot be a Duration,
// and where the clock or the blocking wait fails. No failure is reported
// here: the wait may run with cancellation allowed, where a report's write
// could end the thread, so the caller reports it once the wait is over.
std::expected<void, UnreportedFailure> accurate_sleep(double t);

}  // namespace tempolith
