#include "module/core/native_failure.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "module/core/joined_text.hpp"

namespace tempolith {
namespace {

std::string current_thread_name() {
    std::array<char, 64> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0 || name[0] == '\0') {
        return "<unnamed>";
    }
    return name.data();
}

std::atomic<StandardErrorWriter> installed_writer{&write_in_place};

}  // namespace

void report_native_failure(std::string_view message, std::source_location where) noexcept {
    write_to_standard_error(joined_text("thread '", current_thread_name(), "' failed at ", where.file_name(), ":",
                                        where.line(), ":\n", message, "\n"));
}

void write_to_standard_error(std::string_view text) noexcept {
    installed_writer.load(std::memory_order_acquire)(text);
}

void write_in_place(std::string_view text) noexcept {
    // The write is a cancellation point, which acts on nothing here: every
    // report is written under its entry's CancellationHold.
    //
    // One call under the stream's lock, so that reports written by several
    // threads at once never run into each other.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void install_standard_error_writer(StandardErrorWriter writer) noexcept {
    installed_writer.store(writer, std::memory_order_release);
}

std::string failed_call_message(std::string_view call, int code) {
    // The error category's text is strerror's, without its shared buffer.
    std::string message(call);
    message += " failed: ";
    message += std::generic_category().message(code);
    return message;
}

void native_failure(const std::string& message, std::source_location where) {
    report_native_failure(message, where);
    throw NativeFailure(message);
}

void resume_native_failure(const std::string& message) { throw NativeFailure(message); }

}  // namespace tempolith
