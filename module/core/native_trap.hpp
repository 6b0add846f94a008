// Telling apart the native failures that an entry's catch (...) block
// traps, kept apart from the interpreter so that it can be tested without
// one; the guarded call (guarded_call.hpp) makes them InternalFailure.
#pragma once

#include <source_location>
#include <string>

#include "module/core/native_failure.hpp"
#include "module/core/thread_end.hpp"

namespace tempolith {

inline constexpr const char* failure_without_message = "native code failed without a message";

// The message of the exception being handled, called from a catch (...)
// block: a native failure's whole message; any other C++ exception is a
// native failure too, reported here, since nothing reported it where it was
// thrown. The one thing that passes through is the unwinding of a thread
// cancelled in a sleep's wait: it is no failure, and the thread must go on
// ending. Out of line and cold, so that the frame that traps holds nothing
// for the failure but its slot.
[[gnu::cold, gnu::noinline]] std::string trapped_failure_message(
    std::source_location where = std::source_location::current());

}  // namespace tempolith
