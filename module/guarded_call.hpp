// The guarded call that every entry from the interpreter runs through: a
// returned ErrorValue is raised, a native failure becomes InternalFailure,
// and nothing unwinds into the interpreter but the end of a cancelled thread,
// which unwinds the interpreter's frames as it does in time.sleep.
//
// Each holds cancellation off for the whole entry, raising included
// (thread_end.hpp). A body that waits takes the hold as its argument, to
// allow cancellation for the wait alone.
//
// The entry's frame is on the stack while the body runs Python code (an
// argument's __float__, which may call the module again), so it holds only
// the hold and the body's Result: trapping and raising are out of line.
#pragma once

#include <Python.h>

#include <type_traits>
#include <utility>

#include "module/core/native_trap.hpp"
#include "module/core/thread_end.hpp"
#include "module/error_value.hpp"

namespace tempolith {

// The InternalFailure of the native or resumed failure being handled;
// called from a catch (...) block, and lets a thread's end through
// (native_trap.hpp).
[[gnu::cold, gnu::noinline]] ErrorValue trapped_internal_failure();

// Raises what a body ended with. Where the interpreter cannot make the
// exception (no memory, or no stack for the first InternalFailure), its own
// error is raised instead: a user's call never ends the process here.
[[gnu::cold, gnu::noinline]] void raise_outcome(ErrorValue&& error);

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
    using Outcome = std::invoke_result_t<decltype(held_body)&>;
    try {
        return held_body();
    } catch (...) {
        return Outcome(failure(trapped_internal_failure()));
    }
}

// Functions, methods, constructors and attribute readers: a new reference,
// or null with the exception set.
template <class Body>
PyObject* guarded_object_call(Body&& body) {
    const CancellationHold hold;
    auto outcome = trap_held(hold, body);
    if (outcome) {
        return outcome->release();
    }
    raise_outcome(std::move(outcome.error()));
    return nullptr;
}

// Raises what a read ended with, under a hold of its own.
[[gnu::cold, gnu::noinline]] void raise_read_outcome(ErrorValue&& error);

// A clock's read: a body that reaches no cancellation point where it
// succeeds. It runs no Python code, writes no report but through the
// writer, which holds cancellation off itself, and releases no reference
// that its caller does not hold too; a step that may do any of these takes
// a hold of its own. So it runs without the entry's hold, whose two calls
// cost about a fourteenth of the cheapest read (5 to 6 ns of 70 to 80 ns
// measured); trapping and raising, which make Python objects, take it.
template <class Body>
PyObject* guarded_read_call(Body&& body) {
    using Outcome = std::invoke_result_t<Body&>;
    auto outcome = [&]() -> Outcome {
        try {
            return body();
        } catch (...) {
            const CancellationHold hold;
            return failure(trapped_internal_failure());
        }
    }();
    if (outcome) [[likely]] {
        return outcome->release();
    }
    raise_read_outcome(std::move(outcome.error()));
    return nullptr;
}

// Where an entry holds cancellation off: for its whole run, or, for a
// clock's read, only where it fails (guarded_read_call).
enum class HoldScope { whole_entry, failure_only };

template <HoldScope scope, class Body>
PyObject* guarded_call_in_scope(Body&& body) {
    if constexpr (scope == HoldScope::failure_only) {
        return guarded_read_call(std::forward<Body>(body));
    } else {
        return guarded_object_call(std::forward<Body>(body));
    }
}

// The module execution step: 0, or -1 with the exception set.
template <class Body>
int guarded_exec_call(Body&& body) {
    const CancellationHold hold;
    auto outcome = trap_held(hold, body);
    if (outcome) {
        return 0;
    }
    raise_outcome(std::move(outcome.error()));
    return -1;
}

// Instance disposal, whose body returns nothing: a failure goes to the
// unraisable-exception hook.
template <class Body>
void guarded_dispose_call(Body&& body) {
    const CancellationHold hold;
    auto returning_success = [&body]() -> Result<void> {
        body();
        return {};
    };
    if (auto outcome = trap_held(hold, returning_success); !outcome) {
        raise_outcome(std::move(outcome.error()));
        write_unraisable(nullptr);
    }
}

}  // namespace tempolith
