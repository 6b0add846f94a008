// Tells, inside a catch-all handler, whether what unwinds is the end of the
// thread (pthread_cancel or pthread_exit) rather than a C++ exception. That
// unwinding carries no C++ object, so it has no type; it must be rethrown,
// since swallowing it aborts the process.
#pragma once

#include <cxxabi.h>

namespace tempolith {

inline bool unwinding_for_thread_end() { return abi::__cxa_current_exception_type() == nullptr; }

}  // namespace tempolith
