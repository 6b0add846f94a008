#include "module/error_value.hpp"

#include "module/joined_text.hpp"
#include "module/native_failure.hpp"
#include "module/process_objects.hpp"

namespace tempolith {
namespace {

std::string utf8_of_str(PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
        return {utf8, static_cast<std::size_t>(size)};
    }
    // Unpaired surrogates: encode them as they are, then decode with every
    // invalid sequence replaced, as Python's own decoder does.
    PyErr_Clear();
    const PyRef raw = required(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    const PyRef replaced =
        required(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), "replace"));
    const char* utf8 = PyUnicode_AsUTF8AndSize(replaced.get(), &size);
    if (utf8 == nullptr) {
        interpreter_returned_null();
    }
    return {utf8, static_cast<std::size_t>(size)};
}

std::string qualified_type_name(PyTypeObject* type) {
    const PyRef name = PyRef::steal(PyType_GetQualName(type));
    if (!name) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    return object_text(name.get());
}

std::string type_mismatch_message(PyObject* object, PyObject* expected) {
    const std::string expected_name = qualified_type_name(reinterpret_cast<PyTypeObject*>(expected));
    if (object == Py_None) {
        return joined_text("'None' is not an instance of '", expected_name, "'");
    }
    return joined_text("'", qualified_type_name(Py_TYPE(object)), "' object is not an instance of '", expected_name,
                       "'");
}

// str() of an object, through its own __str__.
PyRef str_of(PyObject* object) { return PyRef::steal(PyObject_Str(object)); }

[[noreturn]] void resume_internal_failure(PyRef exception) {
    std::string message = "Unwrapped panic from Python code";
    if (const PyRef text = str_of(exception.get())) {
        message = utf8_of_str(text.get());
    } else {
        PyErr_Clear();
    }
    write_to_standard_error("--- resuming an internal failure fetched from Python ---\nPython stack trace below:\n");
    PyErr_SetRaisedException(exception.release());
    PyErr_PrintEx(0);
    resume_native_failure(message);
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

ErrorValue ErrorValue::with_message(PyObject* exception_class, std::string text) {
    return ErrorValue(Deferred{PyRef::borrow(exception_class), std::move(text), false});
}

ErrorValue ErrorValue::internal_failure(std::string text) {
    if (PyObject* internal_failure = internal_failure_class()) {
        return ErrorValue(Deferred{PyRef::borrow(internal_failure), std::move(text), true});
    }
    // Out of stack or memory for the class: the interpreter's own error says so.
    return ErrorValue(required(PyErr_GetRaisedException()));
}

ErrorValue ErrorValue::type_mismatch(PyRef object, PyObject* expected) {
    return ErrorValue(TypeMismatch{std::move(object), PyRef::borrow(expected)});
}

ErrorValue ErrorValue::materialized(PyRef exception) { return ErrorValue(std::move(exception)); }

bool ErrorValue::set_deferred() {
    PyObject* exception_class = PyExc_TypeError;
    PyRef argument;
    if (auto* deferred = std::get_if<Deferred>(&state_)) {
        exception_class = deferred->exception_class.get();
        argument = PyRef::steal(
            PyUnicode_FromStringAndSize(deferred->text.data(), static_cast<Py_ssize_t>(deferred->text.size())));
        if (argument && deferred->argument_is_tuple) {
            argument = PyRef::steal(PyTuple_Pack(1, argument.get()));
        }
    } else if (auto* mismatch = std::get_if<TypeMismatch>(&state_)) {
        const std::string message = type_mismatch_message(mismatch->object.get(), mismatch->expected.get());
        argument = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    }
    if (!argument) {
        return false;
    }
    PyErr_SetObject(exception_class, argument.get());
    return true;
}

PyObject* ErrorValue::materialize() {
    if (!std::holds_alternative<PyRef>(state_)) {
        if (!set_deferred()) {
            interpreter_returned_null();
        }
        state_ = required(PyErr_GetRaisedException());
    }
    return std::get<PyRef>(state_).get();
}

PyObject* ErrorValue::exception_type() { return reinterpret_cast<PyObject*>(Py_TYPE(materialize())); }

PyRef ErrorValue::cause() { return PyRef::steal(PyException_GetCause(materialize())); }

void ErrorValue::set_cause(PyRef cause) {
    // Materializing may fail; the cause is handed over only once it cannot.
    PyObject* exception = materialize();
    PyException_SetCause(exception, cause.release());
}

void raise_error(ErrorValue error) {
    if (auto* exception = std::get_if<PyRef>(&error.state_)) {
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

std::string object_text(PyObject* object) {
    if (const PyRef text = str_of(object)) {
        return utf8_of_str(text.get());
    }
    write_unraisable(object);
    const PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return "<unprintable object>";
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "<unprintable object>";
    }
    return joined_text("<unprintable ", std::string_view(utf8, static_cast<std::size_t>(size)), " object>");
}

}  // namespace tempolith
