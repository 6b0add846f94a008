// Unrecoverable failures of native code. A failure is thrown as a
// NativeFailure; the guarded call at the interpreter boundary traps it and
// raises InternalFailure, so none ever unwinds into the interpreter.
#pragma once

#include <source_location>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace tempolith {

class NativeFailure : public std::exception {
public:
    // The message lives in this object, allocated by the module's own
    // allocator, not copied by the C++ runtime.
    explicit NativeFailure(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    // The whole message, NUL characters included.
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// A native failure whose report is left to the code that catches it:
// thrown where no report may be written (inside a sleep's wait, which a
// cancel may end), and turned by that code into a value that it reports
// once it may.
struct UnreportedFailure {
    std::string message;
    std::source_location where;
};

// Throws an UnreportedFailure.
[[noreturn]] void unreported_native_failure(std::string message,
                                            std::source_location where = std::source_location::current());

// Writes the failure report (thread, source location, message) to standard
// error.
void report_native_failure(std::string_view message, std::source_location where) noexcept;

// Writes `text` to standard error in one piece.
void write_to_standard_error(std::string_view text) noexcept;

// The write itself, straight to file descriptor 2, which waits for as long
// as standard error is not read (a pipe that nobody empties) and goes on
// through signals and partial writes until all of `text` is out.
void write_in_place(std::string_view text) noexcept;

// What write_to_standard_error writes with, installed once before the first
// report: the module's steps away from the interpreter for the wait. Native
// code alone writes in place.
using StandardErrorWriter = void (*)(std::string_view text) noexcept;
void install_standard_error_writer(StandardErrorWriter writer) noexcept;

// "CALL failed: TEXT" for a system call that failed with the error number
// `code`. Callers copy errno into `code` first, before any allocation or
// other call can overwrite it.
std::string failed_call_message(std::string_view call, int code);

// Reports the failure and throws.
[[noreturn]] void native_failure(const std::string& message,
                                 std::source_location where = std::source_location::current());

}  // namespace tempolith
