#include "module/error_value.hpp"

#include <cstdio>
#include <memory>
#include <vector>

#include "module/core/native_failure.hpp"
#include "module/interpreter_life_objects.hpp"

namespace tempolith {
namespace {

// Python's own UTF-8 encoder refuses unpaired surrogates; scanned for
// without making the encoding, which a long text would not have room for.
bool has_surrogates(PyObject* text) {
    const int kind = PyUnicode_KIND(text);
    if (kind == PyUnicode_1BYTE_KIND) {
        return false;
    }
    const void* data = PyUnicode_DATA(text);
    for (Py_ssize_t i = 0, length = PyUnicode_GET_LENGTH(text); i < length; ++i) {
        if (Py_UNICODE_IS_SURROGATE(PyUnicode_READ(kind, data, i))) {
            return true;
        }
    }
    return false;
}

// `text` (a str) with each unpaired surrogate replaced: encoded as it is,
// then decoded with every invalid sequence replaced, as Python's own
// decoder does. Null, with the interpreter's error set, where it has no
// memory for the copy.
PyRef without_surrogates(PyObject* text) {
    if (!has_surrogates(text)) {
        return PyRef::borrow(text);
    }
    const PyRef raw = PyRef::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    if (!raw) {
        return {};
    }
    return PyRef::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), "replace"));
}

std::string utf8_of_str(PyObject* text) {
    const PyRef encodable = required(without_surrogates(text).release());
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(encodable.get(), &size);
    if (utf8 == nullptr) {
        interpreter_returned_null();
    }
    return {utf8, static_cast<std::size_t>(size)};
}

// str() of an object, through its own __str__.
PyRef str_of(PyObject* object) { return PyRef::steal(PyObject_Str(object)); }

// The text of `object` for a message, as a str: str() of it with each
// unpaired surrogate replaced, or, where str() fails (its exception goes to
// the unraisable hook), "<unprintable {type name} object>". Null, with the
// interpreter's error set, where it has no memory for the text.
PyRef message_str(PyObject* object) {
    if (PyRef text = str_of(object)) {
        return without_surrogates(text.get());
    }
    write_unraisable(object);
    const PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return PyRef::steal(PyUnicode_FromString("<unprintable object>"));
    }
    return PyRef::steal(PyUnicode_FromFormat("<unprintable %U object>", name.get()));
}

struct WriterDiscard {
    void operator()(PyUnicodeWriter* writer) const { PyUnicodeWriter_Discard(writer); }
};
using WriterOwner = std::unique_ptr<PyUnicodeWriter, WriterDiscard>;

// The characters of `text` (a str, or a str subclass whose __str__ is not
// called).
int write_whole(PyUnicodeWriter* writer, PyObject* text) {
    return PyUnicodeWriter_WriteSubstring(writer, text, 0, PyUnicode_GET_LENGTH(text));
}

// The pieces joined into a str; null, with the interpreter's error set,
// where it has no memory for it. The quoted objects' texts are made first,
// so that no Python code runs while the writer lives.
PyRef joined_str(std::initializer_list<ErrorValue::MessagePiece> pieces) {
    std::vector<PyRef> quoted;
    for (const auto& piece : pieces) {
        if (const auto* object = std::get_if<PyObject*>(&piece)) {
            quoted.push_back(message_str(*object));
            if (!quoted.back()) {
                return {};
            }
        }
    }
    WriterOwner writer(PyUnicodeWriter_Create(0));
    if (!writer) {
        return {};
    }
    auto next_quoted = quoted.begin();
    for (const auto& piece : pieces) {
        const auto* text = std::get_if<std::string_view>(&piece);
        const int written =
            text != nullptr
                ? PyUnicodeWriter_WriteUTF8(writer.get(), text->data(), static_cast<Py_ssize_t>(text->size()))
                : write_whole(writer.get(), (next_quoted++)->get());
        if (written != 0) {
            return {};
        }
    }
    return PyRef::steal(PyUnicodeWriter_Finish(writer.release()));
}

// A type's qualified name for a message.
ErrorValue::MessagePiece type_name_piece(PyTypeObject* type, PyRef& name) {
    name = PyRef::steal(PyType_GetQualName(type));
    if (!name) {
        PyErr_Clear();
        return std::string_view("<failed to extract type name>");
    }
    return name.get();
}

PyRef type_mismatch_text(PyObject* object, PyObject* expected) {
    PyRef expected_name;
    const auto expected_piece = type_name_piece(reinterpret_cast<PyTypeObject*>(expected), expected_name);
    if (object == Py_None) {
        return joined_str({"'None' is not an instance of '", expected_piece, "'"});
    }
    PyRef object_name;
    const auto object_piece = type_name_piece(Py_TYPE(object), object_name);
    return joined_str({"'", object_piece, "' object is not an instance of '", expected_piece, "'"});
}

// What PyErr_PrintEx(0) does with `exception` (taken over): the
// exception's type, itself and its traceback go to sys.excepthook, or, where
// there is none, to the interpreter's display. One thing differs: a hook
// that raises SystemExit is reported as one that raises anything else is
// ("Error in sys.excepthook:", its exception, then the original), since the
// interpreter would end the process from inside the module's call, on
// whichever thread made it.
void display_through_excepthook(PyRef exception) {
    const PyRef type = PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())));
    PyRef traceback = PyRef::steal(PyException_GetTraceback(exception.get()));
    if (!traceback) {
        traceback = PyRef::borrow(Py_None);
    }
    // Borrowed from the sys module's dictionary and taken at once, as the
    // interpreter's own display does.
    const PyRef hook = PyRef::borrow(PySys_GetObject("excepthook"));
    bool audited = true;
    if (PySys_Audit("sys.excepthook", "OOOO", hook ? hook.get() : Py_None, type.get(), exception.get(),
                    traceback.get()) < 0) {
        // An audit hook that refuses with RuntimeError suppresses the display.
        audited = !PyErr_ExceptionMatches(PyExc_RuntimeError);
        if (audited) {
            PyErr_FormatUnraisable("Exception ignored in audit hook");
        } else {
            PyErr_Clear();
        }
    }
    if (audited && hook) {
        PyObject* arguments[] = {type.get(), exception.get(), traceback.get()};
        if (!PyRef::steal(PyObject_Vectorcall(hook.get(), arguments, 3, nullptr))) {
            const PyRef hook_error = PyRef::steal(PyErr_GetRaisedException());
            std::fflush(stdout);
            PySys_WriteStderr("Error in sys.excepthook:\n");
            PyErr_DisplayException(hook_error.get());
            PySys_WriteStderr("\nOriginal exception was:\n");
            PyErr_DisplayException(exception.get());
        }
    } else if (audited) {
        PySys_WriteStderr("sys.excepthook is missing\n");
        PyErr_DisplayException(exception.get());
    }
}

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
    write_to_standard_error("--- resuming an internal failure fetched from Python ---\nPython stack trace below:\n");
    display_through_excepthook(std::move(exception));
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

std::string object_text(PyObject* object) { return utf8_of_str(required(message_str(object).release()).get()); }

}  // namespace tempolith
