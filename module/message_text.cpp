// Python objects' text inside the module's messages: str() of a quoted
// object with its unpaired surrogates replaced, joined with the module's
// own text into a str in the interpreter's memory, so that a quoted text
// of any length is never copied into the module's.
#include "module/message_text.hpp"

#include <memory>
#include <vector>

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

std::string utf8_of_str(PyObject* text) {
    const PyRef encodable = required(without_surrogates(text).release());
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(encodable.get(), &size);
    if (utf8 == nullptr) {
        interpreter_returned_null();
    }
    return {utf8, static_cast<std::size_t>(size)};
}

// The text of `object` for a message, as a str: str() of it with each
// unpaired surrogate replaced, or, where str() fails (its exception goes to
// the unraisable hook), "<unprintable {type name} object>". Null, with the
// interpreter's error set, where it has no memory for the text.
PyRef message_str(PyObject* object) {
    if (PyRef text = str_of(object)) {
        return without_surrogates(text.get());
    }
    PyErr_WriteUnraisable(object);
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

// A type's qualified name for a message.
MessagePiece type_name_piece(PyTypeObject* type, PyRef& name) {
    name = PyRef::steal(PyType_GetQualName(type));
    if (!name) {
        PyErr_Clear();
        return std::string_view("<failed to extract type name>");
    }
    return name.get();
}

}  // namespace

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

PyRef str_of(PyObject* object) { return PyRef::steal(PyObject_Str(object)); }

PyRef joined_str(std::initializer_list<MessagePiece> pieces) {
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

std::string object_text(PyObject* object) { return utf8_of_str(required(message_str(object).release()).get()); }

}  // namespace tempolith
