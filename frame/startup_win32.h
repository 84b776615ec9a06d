#pragma once

// The console start-up's own services on Windows.

#include "frame/command_line.h"

namespace frame::win32 {

/// The lead bytes of the system's ANSI code page.
LeadByteSet system_lead_bytes();

/// The process's argument list, split from GetCommandLineA, with the module's
/// full path as argument 0. Without memory for it: fatal report.
ArgumentList process_arguments();

/// Takes the standard error handle that the error line goes to.
void take_standard_error();

/// Shows `message` on the console, or else in a message box, and ends the
/// process with status 1.
[[noreturn]] void fatal_report(const char* message);

/// Puts back the fault filter that the program's own replaced.
void restore_fault_filter();

}  // namespace frame::win32
