// The definitions that the wheel build adds for an older C library, linked
// into this test program by themselves, with the C++ runtime linked in as
// in the wheel: where the C library has the C23 strtoul, each case is read
// by it too, and the two must agree.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <ext/atomicity.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/native/futex_wait.hpp"
#include "wheel/glibc_replacements.hpp"

extern "C" unsigned long __isoc23_strtoul(const char* text, char** end, int base) noexcept;
extern "C" std::uint32_t arc4random() noexcept;

namespace {

struct Reading {
    unsigned long value;
    long consumed;
    int error;

    bool operator==(const Reading&) const = default;

    friend void PrintTo(const Reading& reading, std::ostream* out) {
        *out << reading.value << " after " << reading.consumed << " characters, errno " << reading.error;
    }
};

using Strtoul = unsigned long (*)(const char*, char**, int) noexcept;

Reading read_with(Strtoul strtoul, const std::string& text, int base) {
    errno = 0;
    char* end = nullptr;
    const unsigned long value = strtoul(text.c_str(), &end, base);
    return {value, end - text.c_str(), errno};
}

// glibc's own C23 strtoul, where it has one (2.38 and newer).
Strtoul c_library_c23_strtoul() {
    void* const library = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    return library ? reinterpret_cast<Strtoul>(dlvsym(library, "__isoc23_strtoul", "GLIBC_2.38")) : nullptr;
}

struct Case {
    std::string text;
    int base;
    Reading expected;
};

const Case cases[] = {
    {"42", 10, {42, 2, 0}},
    {"  \t\n+42x", 0, {42, 7, 0}},
    {"-1", 10, {ULONG_MAX, 2, 0}},
    {"0x1f", 0, {31, 4, 0}},
    {"017", 0, {15, 3, 0}},
    {"", 0, {0, 0, 0}},
    {"   ", 10, {0, 0, 0}},
    {"-", 0, {0, 0, 0}},
    {"18446744073709551616", 10, {ULONG_MAX, 20, ERANGE}},
    // The binary prefix, with base 0 or 2 only.
    {"0b101", 0, {5, 5, 0}},
    {"0B11z", 2, {3, 4, 0}},
    {" -0b1", 0, {ULONG_MAX, 5, 0}},
    {"+0b10", 0, {2, 5, 0}},
    {"0b101", 10, {0, 1, 0}},
    {"0b101", 16, {0xb101, 5, 0}},
    {"101", 2, {5, 3, 0}},
    // A prefix without a binary digit after it is a lone 0.
    {"0b", 0, {0, 1, 0}},
    {"0b2", 0, {0, 1, 0}},
    {"0b2", 2, {0, 1, 0}},
    {"0b" + std::string(64, '1'), 0, {ULONG_MAX, 66, 0}},
    {"0b1" + std::string(64, '0'), 0, {ULONG_MAX, 67, ERANGE}},
    {"-0b1" + std::string(64, '0'), 2, {ULONG_MAX, 68, ERANGE}},
};

TEST(GlibcReplacements, C23StrtoulReadsTheBinaryPrefixAndAllElseAsBefore) {
    const Strtoul reference = c_library_c23_strtoul();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text + " in base " + std::to_string(each.base));
        EXPECT_EQ(read_with(__isoc23_strtoul, each.text, each.base), each.expected);
        if (reference != nullptr) {
            EXPECT_EQ(read_with(reference, each.text, each.base), each.expected);
        }
    }
}

// The text with its control characters spelled out, for a failure's trace.
std::string shown(const std::string& text) {
    std::string spelled;
    for (const char letter : text) {
        switch (letter) {
            case '\t': spelled += "\\t"; break;
            case '\n': spelled += "\\n"; break;
            case '\v': spelled += "\\v"; break;
            case '\f': spelled += "\\f"; break;
            case '\r': spelled += "\\r"; break;
            default: spelled += letter;
        }
    }
    return '"' + spelled + '"';
}

// Every leading space that strtoul skips, alone and together, before each
// sign, each prefix (a bare "0b" among them, with no digits after it) and
// digits that are valid or not in each base, or too many for 64 bits: the
// replacement must read each as the C library's own C23 strtoul does.
TEST(GlibcReplacements, C23StrtoulReadsEveryCombinationAsTheCLibraryDoes) {
    const Strtoul reference = c_library_c23_strtoul();
    if (reference == nullptr) {
        GTEST_SKIP() << "the C library has no C23 strtoul (glibc 2.38) to compare with";
    }
    const std::string spaces[] = {"", " ", "\t", "\n", "\v", "\f", "\r", "\t\n", "\v\f\r", " \t\n\v\f\r"};
    const std::string signs[] = {"", "+", "-"};
    const std::string prefixes[] = {"", "0b", "0B", "0x", "0X", "0"};
    // Binary digits; a binary digit then a decimal one; a decimal digit that
    // no octal or binary number has; hexadecimal digits only; no digit of any
    // base; nothing; 65 bits.
    const std::string digits[] = {"101", "12", "9", "fF", "z", "", std::string(65, '1')};
    const int bases[] = {0, 2, 10, 16};
    for (const std::string& space : spaces) {
        for (const std::string& sign : signs) {
            for (const std::string& prefix : prefixes) {
                for (const std::string& digit : digits) {
                    const std::string text = space + sign + prefix + digit;
                    for (const int base : bases) {
                        EXPECT_EQ(read_with(__isoc23_strtoul, text, base), read_with(reference, text, base))
                            << shown(text) << " in base " << base;
                    }
                }
            }
        }
    }
}

TEST(GlibcReplacements, C23StrtoulLeavesErrnoAsItWasWithoutAnOverflow) {
    errno = EINTR;
    char* end = nullptr;
    EXPECT_EQ(__isoc23_strtoul("0b11", &end, 0), 3u);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(__isoc23_strtoul("12", nullptr, 10), 12u);
    EXPECT_EQ(errno, EINTR);
}

TEST(GlibcReplacements, Arc4randomGivesDifferingValuesAndLeavesErrnoAsItWas) {
    // 16 equal 32-bit values from the kernel's generator would happen once
    // in 2^480 runs; the fallback on the clock differs from call to call too.
    std::set<std::uint32_t> seen;
    for (int call = 0; call < 16; ++call) {
        errno = EINTR;
        seen.insert(arc4random());
        EXPECT_EQ(errno, EINTR);
    }
    EXPECT_GT(seen.size(), 1u);
}

// The C library's own flag, where it has one (2.32 and newer).
const char* c_library_single_threaded() {
    void* const library = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    return library ? static_cast<const char*>(dlvsym(library, "__libc_single_threaded", "GLIBC_2.32")) : nullptr;
}

// This program links the C++ runtime in as the wheel links it into the
// module, so the runtime reads the replacement's flag, as this does. The
// flag may say "single-threaded" only while the process has one thread; the
// replacement never says it, so the runtime always takes its thread-safe
// paths, before a second thread, while it runs, and after it has ended.
TEST(GlibcReplacements, TheRuntimeNeverTakesTheProcessForSingleThreaded) {
    EXPECT_FALSE(__gnu_cxx::__is_single_threaded());
    std::atomic<bool> stop{false};
    std::thread second([&stop] {
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_FALSE(__gnu_cxx::__is_single_threaded());
    if (const char* own = c_library_single_threaded()) {
        EXPECT_EQ(*own, 0) << "the C library's flag, as a check of what the flag means";
    }
    stop.store(true);
    second.join();
    EXPECT_FALSE(__gnu_cxx::__is_single_threaded());
}

// Two threads that reach a function-local static at once: the runtime's
// guard lets the first make it and makes the second wait for it. Where the
// runtime takes the process for single-threaded it takes the second for a
// recursive first use and throws recursive_init_error, which ends the
// process. The first thread makes the value only once the second waits.
std::atomic<int> makings{0};
std::atomic<pid_t> second_thread{0};

int made_once_the_second_waits() {
    ++makings;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (second_thread.load() == 0 || !tempolith::blocked_in_futex(second_thread.load())) {
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 7;
}

int first_use() {
    static const int made = made_once_the_second_waits();
    return made;
}

[[noreturn]] void race_to_the_first_use() {
    int first_value = 0;
    int second_value = 0;
    std::thread first([&first_value] { first_value = first_use(); });
    while (makings.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread second([&second_value] {
        second_thread.store(gettid());
        second_value = first_use();
    });
    first.join();
    second.join();
    std::_Exit(first_value == 7 && second_value == 7 && makings.load() == 1 ? 0 : 1);
}

TEST(GlibcReplacementsDeathTest, AStaticThatTwoThreadsReachAtOnceIsMadeOnceWhileTheSecondWaits) {
    EXPECT_EXIT(race_to_the_first_use(), testing::ExitedWithCode(0), "");
}

// Stand-ins for getrandom: what they were asked for, and what they give.
struct KernelRequest {
    std::size_t size;
    unsigned flags;
};
std::vector<KernelRequest> kernel_requests;

long kernel_giving_words(void* buffer, std::size_t size, unsigned flags) noexcept {
    kernel_requests.push_back({size, flags});
    const std::uint32_t word = 0x9e3779b9u + static_cast<std::uint32_t>(kernel_requests.size());
    std::memcpy(buffer, &word, std::min(size, sizeof word));
    return static_cast<long>(std::min(size, sizeof word));
}

template <int Code>
long kernel_refusing(void*, std::size_t, unsigned) noexcept {
    errno = Code;
    return -1;
}

long kernel_giving_two_bytes(void* buffer, std::size_t, unsigned) noexcept {
    std::memset(buffer, 0xab, 2);
    return 2;
}

TEST(GlibcReplacements, RandomWordIsTheKernelsWhenItGivesFourBytesWithoutWaiting) {
    kernel_requests.clear();
    errno = EINTR;
    EXPECT_EQ(tempolith::random_word(kernel_giving_words), 0x9e3779b9u + 1);
    EXPECT_EQ(tempolith::random_word(kernel_giving_words), 0x9e3779b9u + 2);
    EXPECT_EQ(errno, EINTR);
    ASSERT_EQ(kernel_requests.size(), 2u);
    for (const KernelRequest& request : kernel_requests) {
        EXPECT_EQ(request.size, sizeof(std::uint32_t));
        EXPECT_EQ(request.flags, tempolith::kernel_random_nonblocking);
    }
}

// No getrandom (ENOSYS: an old kernel, or a filter that refuses it), its
// pool not ready (EAGAIN), a signal (EINTR) or a short read: the clock gives
// the value, which differs from call to call, and errno is as it was.
struct Refusal {
    const char* name;
    tempolith::KernelRandom kernel;
};

const Refusal refusals[] = {
    {"ENOSYS", kernel_refusing<ENOSYS>},
    {"EAGAIN", kernel_refusing<EAGAIN>},
    {"EINTR", kernel_refusing<EINTR>},
    {"EPERM", kernel_refusing<EPERM>},
    {"two bytes", kernel_giving_two_bytes},
};

TEST(GlibcReplacements, RandomWordFallsBackOnTheClockWhereTheKernelGivesNone) {
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        std::set<std::uint32_t> seen;
        for (int call = 0; call < 16; ++call) {
            errno = ERANGE;
            seen.insert(tempolith::random_word(refusal.kernel));
            EXPECT_EQ(errno, ERANGE);
            // Past the clock's resolution, which may be coarse under emulation.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        EXPECT_GT(seen.size(), 1u);
    }
}

}  // namespace
