// What the definitions for an older C library show to their tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tempolith {

// getrandom's flag that makes it fail with EAGAIN instead of waiting for
// the kernel's pool.
inline constexpr unsigned kernel_random_nonblocking = 1;  // GRND_NONBLOCK

// Fills `size` bytes of `buffer` as getrandom(2) does: the count of bytes
// written, or -1 with errno set.
using KernelRandom = long (*)(void* buffer, std::size_t size, unsigned flags) noexcept;

// arc4random's value, from `kernel` where it gives all four bytes, else
// from the clock; errno is left as it was.
std::uint32_t random_word(KernelRandom kernel) noexcept;

}  // namespace tempolith
