/*
 * Reports a native failure on stderr with its thread and source position, then throws it as a
 * NativeFailure. Resuming throws without printing a second report, and the boundary abort ends the
 * process instead of unwinding.
 */
#include "module/native_failure.hpp"

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tempolith {
namespace {

std::string current_thread_name() {
    std::array<char, 64> name{};
    // A failed lookup and an empty name both give the placeholder, so the report still prints.
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0 || name[0] == '\0') {
        return "<unnamed>";
    }
    return name.data();
}

}  // namespace

void native_failure(const std::string& message, std::source_location where) {
    std::fprintf(stderr, "thread '%s' failed at %s:%u:\n%s\n", current_thread_name().c_str(),
                 where.file_name(), static_cast<unsigned>(where.line()), message.c_str());
    std::fflush(stderr);
    throw NativeFailure(message);
}

void resume_native_failure(const std::string& message) { throw NativeFailure(message); }

void abort_at_boundary(const char* what) noexcept {
    std::fprintf(stderr, "tempolith: uncaught panic at ffi boundary: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace tempolith
