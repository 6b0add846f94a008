// Python objects that exist once in each life of the interpreter: the
// InternalFailure class, the interned attribute names and, through the
// module's assembly, the class objects.
#include "module/interpreter_life_objects.hpp"

#include "module/core/native_failure.hpp"
#include "module/core/once_cell.hpp"
#include "module/interpreter_release.hpp"
#include "module/py_ref.hpp"

namespace tempolith {
namespace {

constexpr const char* internal_failure_doc =
    "\n"
    "The exception raised when native code called from Python fails unrecoverably.\n"
    "\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it\n"
    "typically propagates all the way through the stack and makes the interpreter exit.\n";

constexpr const char* no_room_message =
    "module tempolith cannot be loaded: the interpreter has no room for its finalization callback";

// Waits with the interpreter released, so that the building thread can go
// on. The waiting frames hold references: the wait is no cancellation point,
// and it stays under the entry's CancellationHold.
constexpr auto wait_detached = [](auto wait) { with_interpreter_released(wait); };

bool try_arrange_forgetting();

PyObject* interned(OnceCell<PyObject*>& cell, const char* text) {
    return cell.get(
        [text] {
            if (!try_arrange_forgetting()) {
                native_failure(no_room_message);
            }
            PyObject* name = required(PyUnicode_FromString(text)).release();
            PyUnicode_InternInPlace(&name);
            return name;
        },
        wait_detached);
}

OnceCell<PyObject*> internal_failure_cell;
OnceCell<PyObject*> all_name_cell;
OnceCell<PyObject*> name_name_cell;
// Filled while the forgetting below is arranged for the interpreter's
// present life, which every cell above and every class cell arranges before
// it is filled: a life that only calls methods of objects kept from an
// earlier one fills them too.
OnceCell<bool> forgetting_arranged;

// Runs at the very end of Py_FinalizeEx, when no Python API may be used any
// more. The objects belong to the interpreter that has just ended, whose
// teardown freed some of them whatever their reference counts (interned
// strings, the method names in the class dictionaries among them); the rest
// are lost with it. An interpreter started again must not be handed them,
// so the cells are emptied without releasing anything and it makes its own.
void forget_interpreter_life_objects() noexcept {
    for (OnceCell<PyObject*>* cell : {&internal_failure_cell, &all_name_cell, &name_name_cell}) {
        cell->forget();
    }
    forget_class_objects();
    // The runtime drops its list of these callbacks at finalization.
    forgetting_arranged.forget();
}

// False when all of the runtime's places for such callbacks are taken.
bool try_arrange_forgetting() {
    const auto arranged = forgetting_arranged.try_get(
        []() -> std::optional<bool> {
            if (Py_AtExit(&forget_interpreter_life_objects) != 0) {
                return std::nullopt;
            }
            return true;
        },
        wait_detached);
    return arranged.has_value();
}

}  // namespace

PyObject* internal_failure_class() {
    const auto made = internal_failure_cell.try_get(
        []() -> std::optional<PyObject*> {
            if (!try_arrange_forgetting()) {
                PyErr_SetString(PyExc_ImportError, no_room_message);
                return std::nullopt;
            }
            PyObject* created = PyErr_NewExceptionWithDoc("tempolith.native.InternalFailure", internal_failure_doc,
                                                          PyExc_BaseException, nullptr);
            if (created == nullptr) {
                return std::nullopt;  // the interpreter's exception stays set
            }
            return created;
        },
        wait_detached);
    return made.value_or(nullptr);
}

PyObject* existing_internal_failure_class() { return internal_failure_cell.if_ready().value_or(nullptr); }

PyObject* all_attribute_name() { return interned(all_name_cell, "__all__"); }

PyObject* name_attribute_name() { return interned(name_name_cell, "__name__"); }

Result<void> arrange_forgetting_at_finalization() {
    if (!try_arrange_forgetting()) {
        return failure(ErrorValue::with_message(PyExc_ImportError, no_room_message));
    }
    return {};
}

}  // namespace tempolith
