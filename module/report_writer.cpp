// A report written while the thread holds the interpreter waits for
// standard error with it released (detached, on the build without the
// interpreter lock): a standard error that nobody reads then stalls only the
// writing thread, and the others run and collect meanwhile. The text is the
// module's own, so nothing touches a Python object during the wait. The
// interpreter is released before write_in_place takes the lock of standard
// error and taken back after it lets it go, so no thread waits for the
// interpreter while it holds that lock.
#include "module/report_writer.hpp"

#include <Python.h>

#include <string_view>

#include "module/core/native_failure.hpp"
#include "module/interpreter_release.hpp"

namespace tempolith {
namespace {

void write_released(std::string_view text) noexcept {
    if (PyThreadState_GetUnchecked() == nullptr) {
        write_in_place(text);
        return;
    }
    with_interpreter_released([text] { write_in_place(text); });
}

}  // namespace

void install_report_writer() noexcept { install_standard_error_writer(&write_released); }

}  // namespace tempolith
