// Errors as values. Native code returns an ErrorValue instead of setting the
// interpreter's current exception; only the guarded call raises it. Common
// errors hold just a class and a text until they are raised or inspected.
#pragma once

#include <Python.h>

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "module/message_text.hpp"
#include "module/py_ref.hpp"

namespace tempolith {

// A value is move-only and owned by the one call that made it, so it is
// never materialized by two threads at once. It is one pointer wide, its
// description on the heap: error values and the Results that carry them
// live in the frames around every call into Python, where each byte is a
// byte less for the Python code's own recursion.
class ErrorValue {
public:
    // A deferred error whose argument is `text` as a str.
    static ErrorValue with_message(PyObject* exception_class, std::string text);
    using MessagePiece = tempolith::MessagePiece;
    // A deferred error whose argument is the pieces joined, made at once as
    // a str in the interpreter's memory: quoted text, which may be of any
    // length, is never copied into the module's, and where the interpreter
    // has no room for the message the error is its MemoryError.
    static ErrorValue with_quoted_message(PyObject* exception_class, std::initializer_list<MessagePiece> pieces);
    // A deferred InternalFailure whose argument is the 1-tuple (text,); when
    // the interpreter cannot make the class, raised or inspected, the error
    // that stopped it.
    static ErrorValue internal_failure(std::string text);
    // The same with `text` a str, which is never copied.
    static ErrorValue internal_failure(PyRef text);
    // A native failure where it arises: the failure report (thread, source
    // location, message) is written at once, and the value is the
    // InternalFailure with the message.
    static ErrorValue native_failure(std::string_view message,
                                     std::source_location where = std::source_location::current());
    // A deferred TypeError for `object` not being an instance of `expected`;
    // the message is formatted only when raised or inspected.
    static ErrorValue type_mismatch(PyRef object, PyObject* expected);
    // An exception object taken from the interpreter.
    static ErrorValue materialized(PyRef exception);

    ErrorValue(ErrorValue&&) noexcept = default;
    ErrorValue& operator=(ErrorValue&&) noexcept = default;

    // The exception object, made on first request (borrowed from the value):
    // a MemoryError where a message that quotes user text has no room.
    PyObject* materialize();
    PyObject* exception_type();
    PyRef cause();
    void set_cause(PyRef cause);

    // Makes the error the calling thread's current exception; where the
    // interpreter cannot make the exception's argument, its own MemoryError
    // is raised instead.
    friend void raise_error(ErrorValue error);

private:
    struct Deferred {
        PyRef exception_class;  // null for InternalFailure
        std::string text;
        bool argument_is_tuple;
    };
    struct TypeMismatch {
        PyRef object;
        PyRef expected;
    };
    struct Quoted {
        PyRef exception_class;  // null for InternalFailure
        PyRef text;
    };
    using State = std::variant<Deferred, TypeMismatch, Quoted, PyRef>;

    explicit ErrorValue(State state);
    // Sets the deferred exception as the current one; false, with the
    // interpreter's own error set instead, when it cannot make the argument.
    // Where it cannot make the InternalFailure class, that error is set.
    bool set_deferred();

    // Out of line, so that a frame that may drop an error carries no
    // release code of its own, and none runs for a value moved from.
    struct StateDelete {
        void operator()(State* state) const noexcept;
    };

    std::unique_ptr<State, StateDelete> state_;
};

// The value of a native operation, or the error that stopped it. A class of
// its own rather than another name for std::expected, so that it is
// [[nodiscard]] whichever C++ library marks std::expected so: a Result left
// unchecked is an exception that is never raised. The monadic operations of
// std::expected take only functions that return std::expected itself, so
// the steps that give Results are checked one after another instead.
template <class T>
class [[nodiscard]] Result : public std::expected<T, ErrorValue> {
public:
    using std::expected<T, ErrorValue>::expected;
};

// By reference: a frame that fails keeps no copy of its error.
inline std::unexpected<ErrorValue> failure(ErrorValue&& error) { return std::unexpected(std::move(error)); }

ErrorValue type_mismatch_error(PyRef object, PyObject* expected);

// An InternalFailure raised by Python code on its way out of the entry, as a
// native failure goes: thrown where the module fetches it, trapped by the
// guarded call, which raises the new InternalFailure. Its message stays a str
// in the interpreter's memory, so that a text of any length is never copied
// into the module's. Copyable, as a thrown object must be.
class ResumedFailure {
public:
    // `message` is the new failure's; null, with the interpreter's error
    // set, where the interpreter had no room for it: that error is taken.
    explicit ResumedFailure(PyRef message);
    ResumedFailure(const ResumedFailure& other);
    ResumedFailure(ResumedFailure&&) noexcept = default;
    ResumedFailure& operator=(const ResumedFailure&) = delete;

    // The new InternalFailure, or the error that left no room for its
    // message.
    ErrorValue error() const;

private:
    PyRef message_;
    PyRef no_room_;
};

// The current exception of the calling thread, if any. An InternalFailure
// raised by Python code is resumed instead: thrown as a ResumedFailure.
std::optional<ErrorValue> fetch_error();
// The same, with a SystemError where a routine failed but set nothing.
ErrorValue fetch_error_or_system_error();

// The current exception to the unraisable-exception hook.
void write_unraisable(PyObject* context);

}  // namespace tempolith
