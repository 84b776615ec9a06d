#pragma once

// The program's fault filter on Windows.

namespace frame::win32 {

/// Puts back the fault filter that the program's own replaced.
void restore_fault_filter();

}  // namespace frame::win32
