#pragma once

// What the Windows start-up does to the process's standard streams, and the
// one whole write to a handle.

#include <string_view>

#include "frame/win32.h"

namespace frame::win32 {

/// Takes the standard error handle that the error line goes to.
void take_standard_error();

/// Writes all of `bytes` to `handle`, going on after a partial write; false
/// when a write fails.
bool write_to(HANDLE handle, std::string_view bytes);

}  // namespace frame::win32
