// Taking an instance's access as a Python-facing operation: a refusal is
// the RuntimeError that the caller sees.
#pragma once

#include <Python.h>

#include "binding/access_flag.hpp"
#include "module/error_value.hpp"

namespace tempolith {

inline constexpr const char* shared_refused_message = "Already mutably borrowed";
inline constexpr const char* exclusive_refused_message = "Already borrowed";

// The error of a refused request of `kind`.
template <AccessKind kind>
[[gnu::cold, gnu::noinline]] ErrorValue access_refused_error() {
    return ErrorValue::with_message(PyExc_RuntimeError,
                                    kind == AccessKind::shared ? shared_refused_message : exclusive_refused_message);
}

template <AccessKind kind>
Result<HeldAccess<kind>> take_access(AccessFlag& flag) {
    auto held = HeldAccess<kind>::take(flag);
    if (!held) {
        return failure(access_refused_error<kind>());
    }
    return held;
}

}  // namespace tempolith
