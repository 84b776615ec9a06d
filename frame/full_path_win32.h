#pragma once

// Names as the wide Windows calls take them.

#include <string>

namespace frame::win32 {

/// `text`'s UTF-16 units as the wide calls take them (wchar_t is 16 bits
/// on Windows).
inline const wchar_t* units(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

/// The system's full path of `name`: absolute, with "." and ".." resolved;
/// empty when the system cannot make one. A UTF-16 string like the frame's
/// other names, so that wide_name, in every program and the plugin, builds
/// strings of one type only.
std::u16string full_path(const wchar_t* name);

}  // namespace frame::win32
