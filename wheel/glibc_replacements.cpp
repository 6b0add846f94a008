// Definitions that the static C++ runtime needs from the C library it was
// built against (glibc 2.43) but that an older C library lacks, for the wheel
// build, which links against glibc 2.31 and so promises glibc 2.17 and up.
// The export list keeps them inside the module: the runtime linked into it
// binds to them, and nothing else in the process sees them.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

#include "wheel/glibc_replacements.hpp"

// strtoul as every glibc has had it (the name without the C23 redirect that
// newer headers apply).
extern "C" unsigned long pre_c23_strtoul(const char* text, char** end, int base) noexcept __asm__("strtoul");

namespace {

// As strtoul reads them: by the current locale.
bool is_space(char letter) {
    return std::isspace(static_cast<unsigned char>(letter)) != 0;
}

bool is_binary_digit(char letter) {
    return letter == '0' || letter == '1';
}

}  // namespace

// The runtime's exception allocation reads its tunables with strtoul, which
// glibc 2.38's headers name __isoc23_strtoul. C23's strtoul differs from the
// older one in one thing only: with base 0 or 2 it also reads a "0b" or "0B"
// prefix before binary digits, as "0x" before hexadecimal ones. That case is
// read here as base 2 (a sign before the prefix negates, an overflow gives
// ULONG_MAX and ERANGE, as for any other base); every other text goes to the
// older strtoul, which reads it as C23 does.
extern "C" unsigned long __isoc23_strtoul(const char* text, char** end, int base) noexcept {
    const char* digits = text;
    while (is_space(*digits)) {
        ++digits;
    }
    const bool negative = *digits == '-';
    if (*digits == '-' || *digits == '+') {
        ++digits;
    }
    const bool binary_prefix = (base == 0 || base == 2) && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')
        && is_binary_digit(digits[2]);
    if (!binary_prefix) {
        return pre_c23_strtoul(text, end, base);
    }
    const int saved = errno;
    errno = 0;
    const unsigned long magnitude = pre_c23_strtoul(digits + 2, end, 2);
    if (errno == ERANGE) {
        return ULONG_MAX;
    }
    errno = saved;
    return negative ? 0UL - magnitude : magnitude;
}

// The runtime's atomic wait (std::atomic<T>::wait, notify_one) takes one
// value from arc4random (glibc 2.36) when it sets up its table of waiter
// states, and mixes it into the hash from an address to its slot there, so
// that the slots differ from one process to the next. Any value is correct:
// it decides only which addresses share a slot. It comes from the kernel
// (getrandom, Linux 3.17; called directly, since glibc's wrapper is 2.25),
// else, on an older kernel, under a filter that refuses the call, or before
// the kernel's pool is ready, from the clock. Like glibc's, it leaves errno
// as it found it.
namespace tempolith {

std::uint32_t random_word(KernelRandom kernel) noexcept {
    const int saved = errno;
    std::uint32_t value = 0;
    if (kernel(&value, sizeof value, kernel_random_nonblocking) != static_cast<long>(sizeof value)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const auto mixed =
            static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'007U + static_cast<std::uint64_t>(now.tv_nsec);
        value = static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
    }
    errno = saved;
    return value;
}

}  // namespace tempolith

extern "C" std::uint32_t arc4random() noexcept {
    return tempolith::random_word([](void* buffer, std::size_t size, unsigned flags) noexcept {
        return syscall(SYS_getrandom, buffer, size, flags);
    });
}

// glibc 2.32 and newer keep this flag true while the process has one thread,
// and the runtime reads it to skip atomic operations (reference counts,
// locale and once-only set-up) then. Always false here, the runtime always
// takes its thread-safe paths, which are correct with one thread too; only
// the saving is lost. The module runs inside an interpreter that may start
// threads at any time, so it would seldom have been true for long anyway.
extern "C" {
char __libc_single_threaded = 0;
}
