// Taking an instance's access as a Python-facing operation: a refusal is
// the RuntimeError that the caller sees.
#pragma once

#include <Python.h>

#include "binding/core/access_flag.hpp"
#include "module/error_value.hpp"

namespace tempolith {

inline constexpr const char* shared_refused_message = "Already mutably borrowed";
inline constexpr const char* exclusive_refused_message = "Already borrowed";

template <AccessKind kind>
Result<HeldAccess<kind>> take_access(AccessFlag& flag) {
    auto held = HeldAccess<kind>::take(flag);
    if (!held) {
        return failure(ErrorValue::with_message(
            PyExc_RuntimeError,
            held.error() == AccessRefusal::shared_refused ? shared_refused_message : exclusive_refused_message));
    }
    return std::move(*held);
}

}  // namespace tempolith
