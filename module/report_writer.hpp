// The writer of the module's reports to standard error.
#pragma once

namespace tempolith {

// Makes every report from now on written with the calling thread's hold on
// the interpreter released.
void install_report_writer() noexcept;

}  // namespace tempolith
