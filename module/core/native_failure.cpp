#include "module/core/native_failure.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "module/core/joined_text.hpp"
#include "module/core/thread_end.hpp"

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

class StreamLock {
public:
    explicit StreamLock(std::FILE* stream) noexcept : stream_(stream) { flockfile(stream_); }
    ~StreamLock() { funlockfile(stream_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    std::FILE* stream_;
};

}  // namespace

void report_native_failure(std::string_view message, std::source_location where) noexcept {
    write_to_standard_error(joined_text("thread '", current_thread_name(), "' failed at ", where.file_name(), ":",
                                        where.line(), ":\n", message, "\n"));
}

void write_to_standard_error(std::string_view text) noexcept {
    installed_writer.load(std::memory_order_acquire)(text);
}

void write_in_place(std::string_view text) noexcept {
    // Cancellation is held off here as well as by the entry (every report is
    // written under its entry's hold), so that no cancel can end the thread
    // inside, owning the lock below, wherever a report comes from.
    const CancellationHold hold;
    // C's stream lock, which a report written through the stream took:
    // reports written by several threads at once never run into each other,
    // nor into text written through the stream, and fork resets it in the
    // child. It is recursive, so a thread that holds it already goes on.
    const StreamLock lock(stderr);
    // What the stream holds goes first, as it did when reports went through
    // it (nothing, unless the program made the stream buffered).
    std::fflush(stderr);
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0 || errno != EINTR) {
            return;  // standard error is closed or refuses: nowhere to report
        }
    }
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

void unreported_native_failure(std::string message, std::source_location where) {
    throw UnreportedFailure{std::move(message), where};
}

}  // namespace tempolith
