// The guarded call that every entry from the interpreter runs through: a
// returned ErrorValue is raised, a native failure becomes InternalFailure,
// and nothing unwinds into the interpreter but the end of a cancelled thread,
// which unwinds the interpreter's frames as it does in time.sleep.
//
// Each holds cancellation off for the whole entry, raising included
// (thread_end.hpp). A body that waits takes the hold as its argument, to
// allow cancellation for the wait alone.
#pragma once

#include <Python.h>

#include <expected>
#include <string>
#include <type_traits>

#include "module/core/native_trap.hpp"
#include "module/core/thread_end.hpp"
#include "module/error_value.hpp"

namespace tempolith {

// Raises what a body ended with. Where the interpreter cannot make the
// exception (no memory, or no stack for the first InternalFailure), its own
// error is raised instead: a user's call never ends the process here.
[[gnu::no_sanitize("undefined")]] inline void raise_outcome(std::expected<ErrorValue, std::string> outcome) {
    try {
        if (outcome) {
            raise_error(std::move(*outcome));
        } else {
            raise_error(ErrorValue::internal_failure(std::move(outcome.error())));
        }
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

// True when the body returned a result; otherwise raises the body's error
// value or trapped failure.
template <class T>
bool settle(std::expected<Result<T>, std::string>& outcome) {
    if (!outcome) {
        raise_outcome(std::unexpected(std::move(outcome.error())));
        return false;
    }
    if (!*outcome) {
        raise_outcome(std::move(outcome->error()));
        return false;
    }
    return true;
}

// Runs the body under the entry's hold, trapping its native failures.
template <class Body>
auto trap_held(const CancellationHold& hold, Body& body) {
    // By reference whole: a body that takes no hold leaves `hold` unused.
    auto held_body = [&] {
        if constexpr (std::is_invocable_v<Body&, const CancellationHold&>) {
            return body(hold);
        } else {
            return body();
        }
    };
    return trap_native_failure(held_body);
}

// Functions, methods, constructors and attribute readers: a new reference,
// or null with the exception set.
template <class Body>
PyObject* guarded_object_call(Body&& body) {
    const CancellationHold hold;
    auto outcome = trap_held(hold, body);
    return settle(outcome) ? (**outcome).release() : nullptr;
}

// The module execution step: 0, or -1 with the exception set.
template <class Body>
int guarded_exec_call(Body&& body) {
    const CancellationHold hold;
    auto outcome = trap_held(hold, body);
    return settle(outcome) ? 0 : -1;
}

// Instance disposal, whose body returns nothing: a failure goes to the
// unraisable-exception hook.
template <class Body>
void guarded_dispose_call(Body&& body) {
    const CancellationHold hold;
    auto returning_success = [&body]() -> Result<bool> {
        body();
        return true;
    };
    auto outcome = trap_held(hold, returning_success);
    if (!settle(outcome)) {
        write_unraisable(nullptr);
    }
}

}  // namespace tempolith
