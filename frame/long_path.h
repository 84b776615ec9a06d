#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace frame {

/// Windows' file calls refuse a path of this many characters or more
/// (MAX_PATH, its terminating zero counted), unless it is in the \\?\ form
/// or the program and the system both allow long paths.
inline constexpr std::size_t kMaxPath = 260;

/// The name to give the wide file calls for `name`, where `full` is that name
/// made absolute and canonical by the system (GetFullPathNameW), or empty
/// when the system could not. A full path shorter than kMaxPath keeps the
/// name as it is; a longer one on a drive becomes \\?\C:\..., on a share
/// \\?\UNC\server\share\... . A name that the system already takes literally
/// (\\?\, \??\) and a device (\\.\) stay as they are.
std::u16string long_path_form(std::u16string_view name, std::u16string_view full);

}  // namespace frame
