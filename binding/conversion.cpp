/*
 * Settles the cases of argument conversion that need more than a plain read: a float result of
 * -1.0, booleans including numpy's, and the naming of the parameter in an error. Python errors are
 * fetched into values that the caller receives, while those raised merely by probing a type's name
 * are cleared.
 */
#include "binding/conversion.hpp"

namespace tempolith {
namespace {

bool is_str_equal(PyObject* text, std::string_view expected) {
    // Null is accepted because the name lookups return it when they fail; it equals nothing.
    return text != nullptr && PyUnicode_Check(text) &&
           PyUnicode_EqualToUTF8AndSize(text, expected.data(), static_cast<Py_ssize_t>(expected.size())) == 1;
}

// numpy's boolean scalar, recognised by its module and type names alone.
bool is_numpy_bool_type(PyTypeObject* type) {
    const PyRef module_name = PyRef::steal(PyType_GetModuleName(type));
    if (!is_str_equal(module_name.get(), "numpy")) {
        PyErr_Clear();
        return false;
    }
    const PyRef name = PyRef::steal(PyType_GetName(type));
    // numpy's releases differ in which of these names the type carries.
    const bool qualifies = is_str_equal(name.get(), "bool_") || is_str_equal(name.get(), "bool");
    PyErr_Clear();
    return qualifies;
}

}  // namespace

Result<double> minus_one_or_error() {
    // PyFloat_AsDouble returns -1.0 both as a value and as its error sign; only a pending error
    // tells them apart.
    if (auto error = fetch_error()) {
        return failure(std::move(*error));
    }
    return -1.0;
}

Result<bool> extract_bool(PyObject* object) {
    if (PyBool_Check(object)) {
        return object == Py_True;
    }
    PyTypeObject* type = Py_TYPE(object);
    if (!is_numpy_bool_type(type)) {
        return failure(type_mismatch_error(PyRef::borrow(object), reinterpret_cast<PyObject*>(&PyBool_Type)));
    }
    // The type's own slot is called directly. It answers 0 or 1, or -1 with an error set, which
    // falls to the default case.
    const auto truth = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
    if (truth == nullptr) {
        PyErr_Clear();
        return failure(ErrorValue::with_quoted_message(
            PyExc_TypeError,
            {"object of type '", reinterpret_cast<PyObject*>(type), "' does not define a '__bool__' conversion"}));
    }
    switch (truth(object)) {
        case 0:
            return false;
        case 1:
            return true;
        default:
            return failure(fetch_error_or_system_error());
    }
}

void name_argument_error(std::string_view name, ErrorValue& error) { error = argument_error(name, std::move(error)); }

ErrorValue argument_error(std::string_view name, ErrorValue error) {
    // Compared by identity, so a subclass of TypeError passes unchanged, as an OverflowError does.
    if (error.exception_type() != PyExc_TypeError) {
        return error;
    }
    ErrorValue wrapped =
        ErrorValue::with_quoted_message(PyExc_TypeError, {"argument '", name, "': ", error.materialize()});
    if (wrapped.exception_type() != PyExc_TypeError) {
        return wrapped;  // no room for the message
    }
    // The old error's text is already in the message, so only its cause is carried over, not the
    // error itself.
    wrapped.set_cause(error.cause());
    return wrapped;
}

}  // namespace tempolith
