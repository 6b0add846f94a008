// Trapping the native failures of an entry's body, kept apart from the
// interpreter so that it can be tested without one.
#pragma once

#include <exception>
#include <expected>
#include <source_location>
#include <string>
#include <type_traits>

#include "module/core/native_failure.hpp"
#include "module/core/thread_end.hpp"

namespace tempolith {

inline constexpr const char* failure_without_message = "native code failed without a message";

// Runs `body`, trapping native failures as their whole message. Any other
// C++ exception is a native failure too: it is reported here, since nothing
// reported it where it was thrown. The one thing that passes through is the
// unwinding of a thread cancelled in a sleep's wait: it is no
// failure, and the thread must go on ending.
template <class Body>
[[gnu::no_sanitize("undefined")]] auto trap_native_failure(Body& body,
                                                           std::source_location where = std::source_location::current())
    -> std::expected<std::invoke_result_t<Body&>, std::string> {
    try {
        return body();
    } catch (const ThreadEnd&) {
        throw;
    } catch (const NativeFailure& failure) {
        return std::unexpected(failure.message());
    } catch (const std::exception& failure) {
        report_native_failure(failure.what(), where);
        return std::unexpected(std::string(failure.what()));
    } catch (...) {
        report_native_failure(failure_without_message, where);
        return std::unexpected(std::string(failure_without_message));
    }
}

}  // namespace tempolith
