#pragma once

#include <memory>
#include <string>

#include "frame/win32.h"
#include "stamp/files.h"
#include "stamp/replacement.h"

namespace stamp::win32 {

/// The attributes that a replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

/// A sink that writes a new file in the folder of `shown`, marked for
/// deletion from the start, and moves it to `shown` at commit, as
/// `placement` says, with `attributes` (of kKeptAttributes; 0 for none).
/// With `held` (a handle of the file at `shown`, or INVALID_HANDLE_VALUE),
/// that file is held against others through a handle of the sink's own
/// until just before the move. Raises "Cannot create file 'SHOWN'"; at
/// commit "Cannot write file" and "Cannot replace file".
std::unique_ptr<Sink> replacement(std::string shown, Placement placement, DWORD attributes, HANDLE held);

}  // namespace stamp::win32
