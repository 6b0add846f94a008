#include "module/guarded_call.hpp"

namespace tempolith {

ErrorValue trapped_internal_failure() {
    try {
        throw;
    } catch (const ResumedFailure& resumed) {
        return resumed.error();
    } catch (...) {
        return ErrorValue::internal_failure(trapped_failure_message());
    }
}

[[gnu::no_sanitize("undefined")]] void raise_outcome(ErrorValue&& error) {
    try {
        raise_error(std::move(error));
    } catch (const ThreadEnd&) {
        throw;  // a thread's end is never swallowed
    } catch (...) {
        // A native failure while raising (the interpreter could not make an
        // object) was reported where it happened; a MemoryError can always
        // be raised.
        if (PyErr_Occurred() == nullptr) {
            PyErr_NoMemory();
        }
    }
}

void raise_read_outcome(ErrorValue&& error) {
    const CancellationHold hold;
    raise_outcome(std::move(error));
}

}  // namespace tempolith
