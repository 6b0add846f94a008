/*
 * Turns a call's arguments, in either of two layouts, into one slot per parameter or into a
 * TypeError. Both entry points take the same steps: positional values are copied in from the left,
 * each keyword is matched to a name and put into its slot, and the required parameters are checked
 * last. A null slot means "not given" throughout, which is why the positional step, which clears
 * them all, must come first. The slots borrow their references, so the call's arguments must
 * outlive their use. The first failure ends the binding and can leave slots partly filled.
 */
#include "binding/bind_arguments.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "module/critical_section.hpp"

namespace tempolith {
namespace {

ErrorValue binding_error(std::string message) { return ErrorValue::with_message(PyExc_TypeError, std::move(message)); }

// The keyword goes in as an object between the two halves of the text, since it may have no UTF-8
// form to format.
ErrorValue unexpected_keyword_error(const CallSignature& signature, PyObject* keyword) {
    const auto [before, after] = unexpected_keyword_message(signature);
    return ErrorValue::with_quoted_message(PyExc_TypeError, {before, keyword, after});
}

Result<void> bind_positional(const CallSignature& signature, PyObject* const* values, std::size_t given,
                             std::span<PyObject*> slots) {
    std::ranges::fill(slots, nullptr);
    if (values != nullptr) {
        // The copy stops at the last slot even when too many were given: with 2 slots and 5
        // values, 2 are copied and the call is then refused.
        std::copy_n(values, std::min(given, slots.size()), slots.begin());
    }
    if (given > slots.size()) {
        return failure(binding_error(too_many_positional_message(signature, given)));
    }
    return {};
}

Result<void> bind_keyword(const CallSignature& signature, PyObject* keyword, PyObject* value,
                          std::span<PyObject*> slots) {
    Py_ssize_t size = 0;
    // A string holding a lone surrogate has no UTF-8 form and leaves an encoding error set. That
    // error is cleared below, so that the caller is told of an unexpected keyword instead, as for
    // a key that is no string.
    const char* utf8 = PyUnicode_Check(keyword) ? PyUnicode_AsUTF8AndSize(keyword, &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return failure(unexpected_keyword_error(signature, keyword));
    }
    const std::string_view text(utf8, static_cast<std::size_t>(size));
    const auto& names = signature.positional_names;
    const auto match = std::ranges::find(names, text);
    if (match == names.end()) {
        return failure(unexpected_keyword_error(signature, keyword));
    }
    PyObject*& slot = slots[static_cast<std::size_t>(match - names.begin())];
    // Already filled by position or by an earlier keyword, as in f(1, a=2) where `a` is the first
    // parameter.
    if (slot != nullptr) {
        return failure(binding_error(multiple_values_message(signature, text)));
    }
    slot = value;
    return {};
}

Result<void> check_required(const CallSignature& signature, std::size_t given, std::span<PyObject*> slots) {
    // Positional values fill from the left, so this many of them cover every required slot. With
    // fewer, keywords may have filled the rest, and the slots themselves have to be looked at.
    if (given >= signature.required_count) {
        return {};
    }
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < signature.required_count; ++i) {
        if (slots[i] == nullptr) {
            missing.push_back(signature.positional_names[i]);
        }
    }
    if (missing.empty()) {
        return {};
    }
    return failure(binding_error(missing_arguments_message(signature, missing)));
}

}  // namespace

Result<void> bind_general_call(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames, PyObject** slot_array) {
    const std::span slots(slot_array, signature.slot_count());
    const auto given = static_cast<std::size_t>(nargs);
    if (auto bound = bind_positional(signature, args, given, slots); !bound) {
        return bound;
    }
    if (kwnames != nullptr) {
        const Py_ssize_t keyword_count = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t j = 0; j < keyword_count; ++j) {
            // Keyword values follow the positional ones in the same array: with nargs 2, the
            // second keyword (j = 1) has its value at args[3].
            auto bound = bind_keyword(signature, PyTuple_GET_ITEM(kwnames, j), args[nargs + j], slots);
            if (!bound) {
                return bound;
            }
        }
    }
    return check_required(signature, given, slots);
}

Result<void> bind_tuple_dict(const CallSignature& signature, PyObject* args_tuple, PyObject* kwargs_dict,
                             std::span<PyObject*> slots) {
    const auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args_tuple));
    if (auto bound = bind_positional(signature, &PyTuple_GET_ITEM(args_tuple, 0), given, slots); !bound) {
        return bound;
    }
    if (kwargs_dict != nullptr) {
        // The dict is the call's own, but iterating it is still guarded for
        // the build without the interpreter lock.
        const CriticalSection iterating(kwargs_dict);
        Py_ssize_t position = 0;
        PyObject* keyword = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs_dict, &position, &keyword, &value)) {
            if (auto bound = bind_keyword(signature, keyword, value, slots); !bound) {
                return bound;
            }
        }
    }
    return check_required(signature, given, slots);
}

}  // namespace tempolith
