// Preloaded into a Python child by tests/python/test_system_call_faults.py:
// makes clock_gettime and nanosleep misbehave when the tempolith module
// calls them, and only then. Every other caller, the interpreter included,
// reaches the real functions. The module's calls are told apart by the file
// of the object that holds the return address.
//
// Steered by environment variables, read at each call from the module so
// that the child can switch a fault on and off while it runs:
//   TEMPOLITH_FAULT_REALTIME   clock_gettime(CLOCK_REALTIME, ...)
//   TEMPOLITH_FAULT_MONOTONIC  clock_gettime(CLOCK_MONOTONIC, ...)
//   TEMPOLITH_FAULT_NANOSLEEP  nanosleep
// each set to "errno N" (the call fails with errno N) or, for the clocks,
// "S N" (the call succeeds with a reading of S seconds and N nanoseconds).
//   TEMPOLITH_FAULT_MONOTONIC_FROM_CALL=K
// spares the module's first K - 1 monotonic readings in the process, so a
// sleep can fail in its middle.
// A setting that cannot be read ends the process, so a mistyped test fails.
//
// It also counts the module's monotonic readings by whether the calling
// thread was attached to the interpreter at the time, which the child reads
// through tempolith_monotonic_readings(attached).

#include <dlfcn.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>

namespace {

struct FailWith {
    int error_number = 0;
};

struct Reading {
    time_t seconds = 0;
    long nanoseconds = 0;
};

using Fault = std::variant<FailWith, Reading>;

[[noreturn]] void stop(const char* what, const char* name) {
    std::fprintf(stderr, "system_call_faults: %s %s\n", what, name);
    std::abort();
}

template <class Integer>
bool parse_whole(std::string_view text, Integer& value) {
    const char* const end = text.data() + text.size();
    const auto [stopped_at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && stopped_at == end;
}

std::optional<Fault> fault_set_in(const char* name) {
    const char* const setting = std::getenv(name);
    if (setting == nullptr) {
        return std::nullopt;
    }
    const std::string_view text{setting};
    const auto space = text.find(' ');
    if (space != std::string_view::npos) {
        const std::string_view first = text.substr(0, space);
        const std::string_view second = text.substr(space + 1);
        if (FailWith failure; first == "errno" && parse_whole(second, failure.error_number)) {
            return failure;
        }
        if (Reading reading; parse_whole(first, reading.seconds) && parse_whole(second, reading.nanoseconds)) {
            return reading;
        }
    }
    stop("cannot read", name);
}

// The module's file is named after its import name: tempolith.<suffix>.
bool called_from_module(const void* return_address) {
    Dl_info info{};
    if (dladdr(return_address, &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    std::string_view file{info.dli_fname};
    if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
        file.remove_prefix(slash + 1);
    }
    return file.starts_with("tempolith.");
}

template <class Function>
Function* real(const char* name) {
    void* const found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        stop("cannot find the real", name);
    }
    return reinterpret_cast<Function*>(found);
}

std::atomic<std::uint64_t> module_monotonic_readings{0};

bool monotonic_fault_due() {
    const std::uint64_t reading_number = module_monotonic_readings.fetch_add(1) + 1;
    std::uint64_t from_call = 1;
    if (const char* const setting = std::getenv("TEMPOLITH_FAULT_MONOTONIC_FROM_CALL");
        setting != nullptr && !parse_whole(std::string_view{setting}, from_call)) {
        stop("cannot read", "TEMPOLITH_FAULT_MONOTONIC_FROM_CALL");
    }
    return reading_number >= from_call;
}

// PyGILState_Check of the interpreter that this library is preloaded into:
// whether the calling thread holds the interpreter (on the free-threaded
// build, whether its thread state is attached). It answers yes regardless
// once a subinterpreter has been made, which the tests' children never do.
bool interpreter_attached() {
    using Check = int();
    static Check* const check = reinterpret_cast<Check*>(dlsym(RTLD_DEFAULT, "PyGILState_Check"));
    if (check == nullptr) {
        stop("cannot find", "PyGILState_Check");
    }
    return check() != 0;
}

// The module's monotonic readings, indexed by whether the interpreter was
// attached.
std::array<std::atomic<std::uint64_t>, 2> readings_by_attachment{};

std::optional<Fault> clock_fault(clockid_t clock) {
    if (clock == CLOCK_REALTIME) {
        return fault_set_in("TEMPOLITH_FAULT_REALTIME");
    }
    if (clock == CLOCK_MONOTONIC && monotonic_fault_due()) {
        return fault_set_in("TEMPOLITH_FAULT_MONOTONIC");
    }
    return std::nullopt;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int clock_gettime(clockid_t clock, timespec* reading) noexcept {
    static auto* const forward = real<decltype(::clock_gettime)>("clock_gettime");
    if (!called_from_module(__builtin_return_address(0))) {
        return forward(clock, reading);
    }
    if (clock == CLOCK_MONOTONIC) {
        readings_by_attachment[interpreter_attached() ? 1 : 0].fetch_add(1);
    }
    const std::optional<Fault> fault = clock_fault(clock);
    if (!fault) {
        return forward(clock, reading);
    }
    if (const auto* failure = std::get_if<FailWith>(&*fault)) {
        errno = failure->error_number;
        return -1;
    }
    const auto* faked = std::get_if<Reading>(&*fault);
    *reading = timespec{faked->seconds, faked->nanoseconds};
    return 0;
}

// How many monotonic readings the module has made in the process with the
// calling thread attached to the interpreter (`attached` not zero) or not.
extern "C" [[gnu::visibility("default")]] std::uint64_t tempolith_monotonic_readings(int attached) {
    return readings_by_attachment[attached != 0 ? 1 : 0].load();
}

extern "C" [[gnu::visibility("default")]] int nanosleep(const timespec* request, timespec* remaining) {
    static auto* const forward = real<decltype(::nanosleep)>("nanosleep");
    if (!called_from_module(__builtin_return_address(0))) {
        return forward(request, remaining);
    }
    const std::optional<Fault> fault = fault_set_in("TEMPOLITH_FAULT_NANOSLEEP");
    if (!fault) {
        return forward(request, remaining);
    }
    const auto* failure = std::get_if<FailWith>(&*fault);
    if (failure == nullptr) {
        stop("only an errno can be set in", "TEMPOLITH_FAULT_NANOSLEEP");
    }
    errno = failure->error_number;
    return -1;
}
