/*
 * Builds Python classes from their descriptions at first need, and creates, frees and checks their
 * instances. A lookup answers from the description's cell; while that is empty, each thread that
 * asks may build a class, but the first one stored is the one they all return. Building a subclass
 * first obtains its base the same way. Callers that cannot go on without the class use the
 * required form, which ends in a native failure instead of returning an error.
 */
#include "binding/class_object.hpp"

#include <array>
#include <string>

#include "module/core/joined_text.hpp"
#include "module/core/native_failure.hpp"
#include "module/guarded_call.hpp"
#include "module/interpreter_life_objects.hpp"

namespace tempolith {
namespace {

Result<PyRef> build_class_object(ClassDescription& description) {
    // Done before the class exists, so that none reaches a cell without its forgetting at
    // finalization being arranged.
    if (auto arranged = arrange_forgetting_at_finalization(); !arranged) {
        return failure(std::move(arranged.error()));
    }
    PyRef base;
    if (description.base != nullptr) {
        base = PyRef::borrow(required_class_object(*description.base));
    }
    // Seven is the exact maximum: doc, new, methods, getset, base, dealloc and the closing zero
    // entry. add_slot does not check the bound, so another slot needs a larger array.
    std::array<PyType_Slot, 7> slots{};
    std::size_t count = 0;
    auto add_slot = [&](int slot, void* value) { slots[count++] = {slot, value}; };
    add_slot(Py_tp_doc, const_cast<char*>(description.doc));
    add_slot(Py_tp_new, reinterpret_cast<void*>(description.constructor));
    add_slot(Py_tp_methods, description.methods);
    if (description.getset != nullptr) {
        add_slot(Py_tp_getset, description.getset);
    }
    add_slot(Py_tp_base, base ? base.get() : reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    add_slot(Py_tp_dealloc, reinterpret_cast<void*>(&dispose_instance));
    add_slot(0, nullptr);

    PyType_Spec spec{
        .name = description.spec_name,
        .basicsize = static_cast<int>(description.basic_size),
        .itemsize = 0,
        .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
        .slots = slots.data(),
    };
    PyRef made = PyRef::steal(PyType_FromSpec(&spec));
    if (!made) {
        return failure(fetch_error_or_system_error());
    }
    return made;
}

}  // namespace

Result<PyObject*> get_class_object(ClassDescription& description) {
    if (PyObject* built = description.cell.load()) {
        return built;
    }
    auto made = build_class_object(description);
    if (!made) {
        ErrorValue error = ErrorValue::with_message(
            PyExc_RuntimeError, joined_text("An error occurred while initializing class ", description.name));
        // The error that stopped the build stays visible as the cause of the RuntimeError.
        error.set_cause(PyRef::borrow(made.error().materialize()));
        return failure(std::move(error));
    }
    const auto stored = description.cell.store_first(made->get());
    if (stored.ours) {
        // Without the release, `made` would drop on return the reference that the cell relies on.
        [[maybe_unused]] PyObject* kept = made->release();  // the cell's reference now
    }
    // Otherwise another thread stored first: ours is released with `made`.
    return stored.value;
}

PyObject* required_class_object(ClassDescription& description) {
    auto class_object = get_class_object(description);
    if (!class_object) {
        raise_error(std::move(class_object.error()));
        write_unraisable(nullptr);
        native_failure(joined_text("failed to create type object for `", description.name, "`"));
    }
    return *class_object;
}

Result<PyRef> allocate_instance(PyTypeObject* type) {
    // object's constructor can refuse extra arguments, so it is given an empty tuple rather than
    // those of the call.
    const PyRef no_arguments = required(PyTuple_New(0));
    PyRef instance = PyRef::steal(PyBaseObject_Type.tp_new(type, no_arguments.get(), nullptr));
    if (!instance) {
        return failure(fetch_error_or_system_error());
    }
    return instance;
}

void dispose_instance(PyObject* object) {
    guarded_dispose_call([object] {
        // The type is read before the object's memory is freed. An instance of a heap type owns a
        // reference to its type, which is given up last because tp_free is reached through it.
        PyTypeObject* type = Py_TYPE(object);
        type->tp_free(object);
        Py_DECREF(type);
    });
}

bool is_receiver(PyObject* object, ClassDescription& description) {
    auto* expected = reinterpret_cast<PyTypeObject*>(required_class_object(description));
    // An exact match is settled by one comparison, without asking about subclasses.
    return Py_TYPE(object) == expected || PyType_IsSubtype(Py_TYPE(object), expected);
}

ErrorValue receiver_error(PyObject* object, ClassDescription& description) {
    return type_mismatch_error(PyRef::borrow(object), required_class_object(description));
}

}  // namespace tempolith
