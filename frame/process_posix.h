#pragma once

// The one whole write to a descriptor on Linux.

#include <string_view>

namespace frame::posix {

/// Writes all of `bytes` to `fd`, going on after interruptions and partial
/// writes; false when a write fails.
bool write_to(int fd, std::string_view bytes);

}  // namespace frame::posix
