#pragma once

#include <span>
#include <string_view>

namespace frame {

/// The arguments as the process got them, each a byte string without its
/// terminating zero: entry 0 is the program, the command's arguments follow.
/// The frame builds it and hands it to the command.
using ArgVector = std::span<const std::string_view>;

}  // namespace frame
