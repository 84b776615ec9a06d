#pragma once

#include <optional>
#include <string_view>

#include "install/install.h"

namespace stamp {

/// The usage line: what a command line that is not one raises, and the first
/// line of the help.
inline constexpr std::string_view kUsage = "usage: prodtag-stamp [-o OUTPUT] FILE TAG";

struct Arguments {
  bool help = false;
  std::string_view file;
  std::string_view tag;
  std::optional<std::string_view> output;  // "-" is standard output
};

/// Reads [-o OUTPUT] FILE TAG, or -h / --help; "--" ends the options. OUTPUT
/// is attached to -o (-oOUTPUT) or the next argument, whatever it looks like;
/// a lone "-" is an operand. Raises the usage line for anything else, a
/// second -o or an unknown option anywhere included.
Arguments parse_arguments(install::ArgVector args);

}  // namespace stamp
