#pragma once

namespace frame::win32 {

/// Whether this is Windows NT, of any version or build: it has the wide file
/// calls and hands the program its command line in UTF-16. Windows 95, 98
/// and ME have neither.
bool is_windows_nt();

}  // namespace frame::win32
