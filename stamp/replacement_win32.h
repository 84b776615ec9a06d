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
/// until just before the move, and the new file takes its attributes, owner
/// and DACL as they are when the stamp begins; one whose facts differ just
/// before the move (another program changed its attributes or permissions)
/// is not replaced. Raises "Cannot create file 'SHOWN'" and "Cannot keep the
/// permissions of"; at commit "Cannot write file", "Cannot keep the owner
/// of", "Cannot keep the permissions of", "Cannot keep the attributes of",
/// "Cannot replace file" and "'SHOWN' was written while it was being stamped".
std::unique_ptr<Sink> replacement(std::string shown, Placement placement, DWORD attributes, HANDLE held);

}  // namespace stamp::win32
