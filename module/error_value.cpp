#include "module/error_value.hpp"

#include <memory>

#include "module/core/native_failure.hpp"
#include "module/interpreter_life_objects.hpp"
#include "module/message_text.hpp"
#include "module/reports.hpp"

namespace tempolith {
namespace {

// The message of a resumed failure, a str: str() of it with each unpaired
// surrogate replaced, or, where str() fails, a message that says so. Null,
// with the interpreter's error set, where it has no room for the message.
PyRef resumed_message(PyObject* exception) {
    const PyRef text = str_of(exception);
    if (!text) {
        PyErr_Clear();
        return PyRef::steal(PyUnicode_FromString("Unwrapped panic from Python code"));
    }
    return without_surrogates(text.get());
}

[[noreturn]] void resume_internal_failure(PyRef exception) {
    ResumedFailure resumed(resumed_message(exception.get()));
    report_resumed_failure(std::move(exception));
    throw std::move(resumed);
}

}  // namespace

void interpreter_returned_null(std::source_location where) {
    if (PyObject* pending = PyErr_GetRaisedException()) {
        PyErr_SetRaisedException(pending);
        write_unraisable(nullptr);
    }
    native_failure("PyObject pointer is null", where);
}

PyRef required(PyObject* new_reference, std::source_location where) {
    if (new_reference == nullptr) {
        interpreter_returned_null(where);
    }
    return PyRef::steal(new_reference);
}

ErrorValue::ErrorValue(State state) : state_(new State(std::move(state))) {}

void ErrorValue::StateDelete::operator()(State* state) const noexcept { delete state; }

ErrorValue ErrorValue::with_message(PyObject* exception_class, std::string text) {
    return ErrorValue(Deferred{PyRef::borrow(exception_class), std::move(text), false});
}

ErrorValue ErrorValue::with_quoted_message(PyObject* exception_class, std::initializer_list<MessagePiece> pieces) {
    if (PyRef text = joined_str(pieces)) {
        return ErrorValue(Quoted{PyRef::borrow(exception_class), std::move(text)});
    }
    return fetch_error_or_system_error();
}

ErrorValue ErrorValue::internal_failure(std::string text) {
    // The class is made when the error is raised or inspected, so that
    // failing, which may happen anywhere, never calls the interpreter.
    return ErrorValue(Deferred{PyRef(), std::move(text), true});
}

ErrorValue ErrorValue::internal_failure(PyRef text) { return ErrorValue(Quoted{PyRef(), std::move(text)}); }

ErrorValue ErrorValue::native_failure(std::string_view message, std::source_location where) {
    report_native_failure(message, where);
    return internal_failure(std::string(message));
}

ErrorValue ErrorValue::type_mismatch(PyRef object, PyObject* expected) {
    return ErrorValue(TypeMismatch{std::move(object), PyRef::borrow(expected)});
}

ErrorValue ErrorValue::materialized(PyRef exception) { return ErrorValue(std::move(exception)); }

bool ErrorValue::set_deferred() {
    PyObject* exception_class = PyExc_TypeError;
    PyRef argument;
    if (auto* deferred = std::get_if<Deferred>(state_.get())) {
        exception_class = deferred->exception_class ? deferred->exception_class.get() : internal_failure_class();
        if (exception_class == nullptr) {
            // Out of stack or memory for the class: the interpreter's own
            // error, set, says so.
            return true;
        }
        argument = PyRef::steal(
            PyUnicode_FromStringAndSize(deferred->text.data(), static_cast<Py_ssize_t>(deferred->text.size())));
        if (argument && deferred->argument_is_tuple) {
            argument = PyRef::steal(PyTuple_Pack(1, argument.get()));
        }
    } else if (auto* mismatch = std::get_if<TypeMismatch>(state_.get())) {
        argument = type_mismatch_text(mismatch->object.get(), mismatch->expected.get());
    } else if (auto* quoted = std::get_if<Quoted>(state_.get())) {
        exception_class = quoted->exception_class ? quoted->exception_class.get() : internal_failure_class();
        if (exception_class == nullptr) {
            return true;  // the interpreter's own error, set, says why
        }
        argument = PyRef::borrow(quoted->text.get());
    }
    if (!argument) {
        return false;
    }
    PyErr_SetObject(exception_class, argument.get());
    return true;
}

PyObject* ErrorValue::materialize() {
    if (!std::holds_alternative<PyRef>(*state_)) {
        // Where a message that quotes user text finds no room, the
        // interpreter's MemoryError becomes the value; the module's own
        // short texts always find it.
        if (!set_deferred() && std::holds_alternative<Deferred>(*state_)) {
            interpreter_returned_null();
        }
        *state_ = required(PyErr_GetRaisedException());
    }
    return std::get<PyRef>(*state_).get();
}

PyObject* ErrorValue::exception_type() { return reinterpret_cast<PyObject*>(Py_TYPE(materialize())); }

PyRef ErrorValue::cause() { return PyRef::steal(PyException_GetCause(materialize())); }

void ErrorValue::set_cause(PyRef cause) {
    // Materializing may fail; the cause is handed over only once it cannot.
    PyObject* exception = materialize();
    PyException_SetCause(exception, cause.release());
}

void raise_error(ErrorValue error) {
    if (auto* exception = std::get_if<PyRef>(error.state_.get())) {
        PyErr_SetRaisedException(exception->release());
    } else {
        // When the argument cannot be made, the interpreter's own error
        // (a MemoryError) is the one raised.
        [[maybe_unused]] const bool set = error.set_deferred();
    }
}

ErrorValue type_mismatch_error(PyRef object, PyObject* expected) {
    return ErrorValue::type_mismatch(std::move(object), expected);
}

ResumedFailure::ResumedFailure(PyRef message) : message_(std::move(message)) {
    if (!message_) {
        no_room_ = required(PyErr_GetRaisedException());
    }
}

ResumedFailure::ResumedFailure(const ResumedFailure& other)
    : message_(PyRef::borrow(other.message_.get())), no_room_(PyRef::borrow(other.no_room_.get())) {}

ErrorValue ResumedFailure::error() const {
    if (message_) {
        return ErrorValue::internal_failure(PyRef::borrow(message_.get()));
    }
    return ErrorValue::materialized(PyRef::borrow(no_room_.get()));
}

std::optional<ErrorValue> fetch_error() {
    PyRef exception = PyRef::steal(PyErr_GetRaisedException());
    if (!exception) {
        return std::nullopt;
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(exception.get())) == existing_internal_failure_class()) {
        resume_internal_failure(std::move(exception));
    }
    return ErrorValue::materialized(std::move(exception));
}

ErrorValue fetch_error_or_system_error() {
    if (auto error = fetch_error()) {
        return std::move(*error);
    }
    return ErrorValue::with_message(PyExc_SystemError, "attempted to fetch exception but none was set");
}

void write_unraisable(PyObject* context) {
    PyErr_WriteUnraisable(context);
}


}  // namespace tempolith
