/*
 * Adds functions and classes to the module as public names. register_function and register_class
 * each obtain an object and its name and pass both to register_member, which appends the name to
 * the list from module_all_list and then sets the attribute. Interpreter errors mostly travel back
 * as Result values; a failed append, or a null given to required, throws a native failure instead.
 */
#include "module/entry/registration.hpp"

#include "module/core/joined_text.hpp"
#include "module/core/native_failure.hpp"
#include "module/interpreter_life_objects.hpp"

namespace tempolith {
namespace {

std::string describe(ErrorValue error) {
    // The exception is borrowed from `error`, which must therefore live until both texts are made.
    PyObject* exception = error.materialize();
    return joined_text(object_text(reinterpret_cast<PyObject*>(Py_TYPE(exception))), ": ", object_text(exception));
}

}  // namespace

Result<PyRef> module_all_list(PyObject* module) {
    PyRef value = PyRef::steal(PyObject_GetAttr(module, all_attribute_name()));
    if (value) {
        if (PyList_Check(value.get())) {
            return value;
        }
        return failure(type_mismatch_error(std::move(value), reinterpret_cast<PyObject*>(&PyList_Type)));
    }
    // Only a missing __all__ leads to a new list; an error of another kind is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return failure(fetch_error_or_system_error());
    }
    PyErr_Clear();
    PyRef list = required(PyList_New(0));
    // The module takes its own reference to this same list, so what a caller appends to the
    // returned one shows in __all__.
    if (PyObject_SetAttr(module, all_attribute_name(), list.get()) != 0) {
        return failure(fetch_error_or_system_error());
    }
    return list;
}

Result<void> register_member(PyObject* module, PyObject* name, PyObject* value) {
    {
        auto all = module_all_list(module);
        if (!all) {
            return failure(std::move(all.error()));
        }
        if (PyList_Append(all->get(), name) != 0) {
            native_failure("could not append __name__ to __all__: " + describe(fetch_error_or_system_error()));
        }
    }
    if (PyObject_SetAttr(module, name, value) != 0) {
        return failure(fetch_error_or_system_error());
    }
    return {};
}

Result<void> register_function(PyObject* module, PyMethodDef& entry) {
    PyRef function;
    {
        const PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
        if (!module_name) {
            return failure(fetch_error_or_system_error());
        }
        // The function keeps a pointer to `entry` rather than a copy, so the entry must outlive
        // it. The module name becomes its __module__.
        function = PyRef::steal(PyCMethod_New(&entry, module, module_name.get(), nullptr));
    }
    if (!function) {
        return failure(fetch_error_or_system_error());
    }
    PyRef name = PyRef::steal(PyObject_GetAttr(function.get(), name_attribute_name()));
    if (!name) {
        return failure(fetch_error_or_system_error());
    }
    if (!PyUnicode_Check(name.get())) {
        return failure(type_mismatch_error(std::move(name), reinterpret_cast<PyObject*>(&PyUnicode_Type)));
    }
    return register_member(module, name.get(), function.get());
}

Result<void> register_class(PyObject* module, ClassDescription& description) {
    auto class_object = get_class_object(description);
    if (!class_object) {
        return failure(std::move(class_object.error()));
    }
    // The length is passed explicitly, so the name needs no terminating NUL.
    const PyRef name = required(PyUnicode_FromStringAndSize(description.name.data(),
                                                           static_cast<Py_ssize_t>(description.name.size())));
    return register_member(module, name.get(), *class_object);
}

}  // namespace tempolith
