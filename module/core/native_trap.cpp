/*
 * Sorts the exception in flight by rethrowing it, so a handler must be active: with none, the bare
 * throw terminates.
 */
#include "module/core/native_trap.hpp"

#include <exception>

namespace tempolith {

[[gnu::no_sanitize("undefined")]] std::string trapped_failure_message(std::source_location where) {
    try {
        throw;
    } catch (const ThreadEnd&) {
        throw;
    } catch (const NativeFailure& failure) {
        // native_failure writes its report before it throws, so another here would repeat it.
        return failure.message();
    } catch (const std::exception& failure) {
        report_native_failure(failure.what(), where);
        return failure.what();
    } catch (...) {
        report_native_failure(failure_without_message, where);
        return failure_without_message;
    }
}

}  // namespace tempolith
