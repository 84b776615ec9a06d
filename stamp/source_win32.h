#pragma once

#include <string>
#include <string_view>

#include "frame/win32.h"
#include "stamp/files.h"

namespace stamp {

/// The file being stamped on Windows: its name as given and its handle.
struct PlatformFile {
  std::string name;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace win32 {

/// `name` as the system's wide calls take it, in the \\?\ form when too long,
/// as the reader's names are.
std::wstring wide(std::string_view name);

}  // namespace win32
}  // namespace stamp
