// Conversion of bound arguments to native values, and the error that a call
// reports for an argument that does not convert.
#pragma once

#include <Python.h>

#include <string_view>

#include "module/error_value.hpp"

namespace tempolith {

// -1.0 from the interpreter's float conversion: the value, or the error
// that it reports so.
[[gnu::noinline, gnu::cold]] Result<double> minus_one_or_error();

// A float as it is; anything else through the interpreter's float
// conversion (__float__, then __index__). Inline, with the error fetched
// out of line: the caller's frame is on the stack while the conversion runs
// Python code, which may call the module again, and no frame of the
// module's own stands between them.
inline Result<double> extract_float(PyObject* object) {
    if (PyFloat_CheckExact(object)) {
        return PyFloat_AS_DOUBLE(object);
    }
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0) {
        return minus_one_or_error();
    }
    return value;
}

// Exactly bool, or numpy's boolean scalar; nothing else.
Result<bool> extract_bool(PyObject* object);

// A conversion error that is exactly TypeError becomes
// "argument '{name}': {text}" with the same cause; others pass unchanged.
ErrorValue argument_error(std::string_view name, ErrorValue error);

// `error` made argument_error's, in place.
[[gnu::cold]] void name_argument_error(std::string_view name, ErrorValue& error);

// Converts an argument and reports a failure for the parameter `name`. The
// result is returned in place and the error named out of line, so that the
// frame around a conversion that runs Python code stays small.
template <class Convert>
auto convert_argument(std::string_view name, PyObject* object, Convert convert) -> decltype(convert(object)) {
    auto converted = convert(object);
    if (!converted) {
        name_argument_error(name, converted.error());
    }
    return converted;
}

}  // namespace tempolith
