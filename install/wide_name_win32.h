#pragma once

#include <string>
#include <string_view>

namespace install::win32 {

/// The UTF-16 name that the wide file calls are to get for `name` (UTF-8):
/// in its \\?\ form when its full path is too long for the system's limit.
/// Raises frame::utf8::kInvalidSequence for a name that is not well-formed UTF-8.
std::u16string wide_name(std::string_view name);

}  // namespace install::win32
