/*
 * Sleeps for a float number of seconds. accurate_sleep turns t into a Duration and drives
 * wait_until_elapsed, whose callbacks read the monotonic clock, block in nanosleep or spin. A
 * clock or nanosleep failure leaves those callbacks as a thrown UnreportedFailure and becomes the
 * returned error.
 */
#include "timing/core/accurate_sleep.hpp"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <source_location>
#include <string>
#include <utility>

#include "module/core/native_failure.hpp"
#include "timing/core/monotonic_instant.hpp"

namespace tempolith {

void spin_wait_hint() {
#if defined(__aarch64__)
    asm volatile("isb sy" ::: "memory");
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    // Emits no instruction; it only keeps the compiler from moving memory accesses across it.
    asm volatile("" ::: "memory");
#endif
}

namespace {

constexpr std::uint64_t longest_single_wait = std::numeric_limits<std::int64_t>::max();

}  // namespace

void blocking_sleep(Duration span) {
    if (span.is_zero()) {
        return;
    }
    const std::uint64_t seconds = span.whole_seconds();
    // time_t is signed, so larger spans are split: 2^64 - 1 s waits 2^63 - 1 s, again 2^63 - 1 s,
    // then 1 s.
    std::uint64_t held_back = seconds > longest_single_wait ? seconds - longest_single_wait : 0;
    // The nanoseconds all go into the first request; later ones are whole seconds.
    timespec request{static_cast<time_t>(seconds - held_back), static_cast<long>(span.subsecond_nanoseconds())};
    for (;;) {
        if (nanosleep(&request, &request) != 0) {
            // After EINTR the request holds what remains; anything else fails.
            if (const int code = errno; code != EINTR) {
                unreported_native_failure(failed_call_message("nanosleep", code));
            }
            continue;
        }
        if (held_back == 0) {
            return;
        }
        const std::uint64_t next = held_back > longest_single_wait ? longest_single_wait : held_back;
        held_back -= next;
        request = {static_cast<time_t>(next), 0};
    }
}

std::expected<void, UnreportedFailure> accurate_sleep(double t) {
    if (t <= 0.0) {  // NaN goes on and fails in the conversion
        return {};
    }
    try {
        // Read before the conversion, so the time that takes counts towards the wait.
        const MonotonicInstant start = MonotonicInstant::now_in_wait();
        const auto target = Duration::from_seconds(t);
        if (!target) {
            return std::unexpected(UnreportedFailure{std::string(target.error()), std::source_location::current()});
        }
        wait_until_elapsed(
            *target, [start] { return start.since(MonotonicInstant::now_in_wait()); },
            [](Duration span) { blocking_sleep(span); }, [] { spin_wait_hint(); });
    } catch (UnreportedFailure& failure) {
        return std::unexpected(std::move(failure));
    }
    return {};
}

}  // namespace tempolith
