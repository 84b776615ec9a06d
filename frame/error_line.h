#pragma once

#include <string_view>

namespace frame {

/// Writes "Error: ", the message up to its first zero byte, and a line end to
/// standard error, in one system call unless the line is longer than
/// write_standard_error's buffer, and without allocating: the fault handlers
/// use it too.
void write_error_line(std::string_view message);

/// Writes the error line and ends the process with status 1.
[[noreturn]] void fail_with(std::string_view message);

}  // namespace frame
