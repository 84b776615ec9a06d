#pragma once

#include <string>
#include <string_view>

namespace stamp::win32 {

/// `name` as a full path in the form of the native calls (\??\C:\...,
/// \??\UNC\server\...), absolute and with "." and ".." resolved, which a
/// rename through a handle takes; empty when the system cannot make one.
std::wstring native_path(const std::wstring& name);

/// The folder part of `name` with its last separator, or the drive of
/// "C:name": where a new file beside `name` goes.
std::string folder_of(std::string_view name);

}  // namespace stamp::win32
