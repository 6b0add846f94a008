// Python objects' text inside the module's messages: made as str objects
// in the interpreter's memory, where a quoted text of any length has the
// room that the module's own memory may not.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "module/py_ref.hpp"

namespace tempolith {

// A piece of a message that quotes user text: the module's own text, or an
// object whose text (as object_text makes it) is quoted.
using MessagePiece = std::variant<std::string_view, PyObject*>;

// `text` (a str) with each unpaired surrogate replaced: encoded as it is,
// then decoded with every invalid sequence replaced, as Python's own
// decoder does. Null, with the interpreter's error set, where it has no
// memory for the copy.
PyRef without_surrogates(PyObject* text);

// str() of an object, through its own __str__.
PyRef str_of(PyObject* object);

// The pieces joined into a str; null, with the interpreter's error set,
// where it has no memory for it. The quoted objects' texts are made first,
// so that no Python code runs while the str is written.
PyRef joined_str(std::initializer_list<MessagePiece> pieces);

// The message of a TypeError for `object` not being an instance of
// `expected`, naming their types' qualified names; null, with the
// interpreter's error set, where it has no memory for it.
PyRef type_mismatch_text(PyObject* object, PyObject* expected);

// str(object) as text for messages, never failing.
std::string object_text(PyObject* object);

}  // namespace tempolith
