// The definitions that the wheel build adds for an older C library, linked
// into this test program by themselves: where the C library has the C23
// strtoul, each case is read by it too, and the two must agree.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>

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

TEST(GlibcReplacements, C23StrtoulLeavesErrnoAsItWasWithoutAnOverflow) {
    errno = EINTR;
    char* end = nullptr;
    EXPECT_EQ(__isoc23_strtoul("0b11", &end, 0), 3u);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(__isoc23_strtoul("12", nullptr, 10), 12u);
    EXPECT_EQ(errno, EINTR);
}

TEST(GlibcReplacements, Arc4randomGivesDifferingValues) {
    // 16 equal 32-bit values from the kernel's generator would happen once
    // in 2^480 runs; the fallback on the clock differs from call to call too.
    std::set<std::uint32_t> seen;
    for (int call = 0; call < 16; ++call) {
        seen.insert(arc4random());
    }
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace
