// An owned reference to a Python object, released exactly once.
#pragma once

#include <Python.h>

#include <source_location>
#include <utility>

namespace tempolith {

class PyRef {
public:
    PyRef() = default;
    // Takes over a new reference (which may be null).
    static PyRef steal(PyObject* object) { return PyRef(object); }
    // Takes a new reference to a borrowed object.
    static PyRef borrow(PyObject* object) {
        Py_XINCREF(object);
        return PyRef(object);
    }

    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        PyRef(std::move(other)).swap(*this);
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    // The release may run Python code (a finalizer); it runs under the
    // entry's CancellationHold like all the module's code.
    ~PyRef() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }
    void swap(PyRef& other) noexcept { std::swap(object_, other.object_); }

private:
    explicit PyRef(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// The interpreter failed to make an object the module needs: its exception
// goes to the unraisable hook and the call fails as a native failure.
[[noreturn]] void interpreter_returned_null(std::source_location where = std::source_location::current());

// Takes over a new reference from an interpreter call that the module
// counts on to succeed, asserting that it did: a null reference is never
// returned, it ends the call as a native failure reported at `where`
// (interpreter_returned_null). A call whose failure is an ordinary error of
// the caller's is checked instead, and its error passed on as a value.
[[nodiscard]] PyRef required(PyObject* new_reference, std::source_location where = std::source_location::current());

}  // namespace tempolith
