// Lines for the host's developer, from any part of the driver.
#pragma once

#include <exception>
#include <string>

namespace simdrv {

// To the debugger output and standard error.
void tellHost(const std::string &line);
// An exception that reached the top of a thread of the driver, told with
// what happens next: a thread of the driver never ends its host process.
void tellFailure(const std::string &what, const std::exception_ptr &e) noexcept;

} // namespace simdrv
