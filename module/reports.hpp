// The module's reports to standard error.
#pragma once

#include "module/py_ref.hpp"

namespace tempolith {

// Makes every report from now on written with the calling thread's hold on
// the interpreter released.
void install_report_writer() noexcept;

// The lines of an InternalFailure that Python code raised and the module
// resumes (`exception`, taken over): a header, then the exception with its
// traceback as the interpreter displays an uncaught one.
void report_resumed_failure(PyRef exception);

}  // namespace tempolith
