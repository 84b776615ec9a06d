#pragma once

// What the Windows start-up does to the process's standard streams.

namespace frame::win32 {

/// Takes the standard error handle that the error line goes to.
void take_standard_error();

}  // namespace frame::win32
