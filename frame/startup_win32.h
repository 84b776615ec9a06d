#pragma once

// The console start-up on Windows.

#include "frame/frame.h"

namespace frame::win32 {

/// The process entry of a console program: splits the command line into the
/// argument list, takes the standard error handle, runs `command` in the
/// program frame and ends the process with its status. Without memory for
/// the argument list: fatal report.
[[noreturn]] void start(Command command);

/// Shows `message` on the console, or else in a message box, and ends the
/// process with status 1.
[[noreturn]] void fatal_report(const char* message);

}  // namespace frame::win32
