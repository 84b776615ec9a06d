#pragma once

#include <string_view>

namespace frame {

/// Writes bytes to standard error at once, with no buffer and no allocation;
/// safe in a signal handler and with little stack left. A line feed reaches
/// the handle as the platform's line end. A failed write is not reported, and
/// on Windows refuses every later byte.
void write_standard_error(std::string_view bytes);

/// Ends the process with `status` at once. Nothing that a file stream still
/// buffers is written.
[[noreturn]] void exit_process(int status);

/// From now on a processor fault writes its error line and ends the process
/// with status 1.
void catch_faults();

}  // namespace frame
