#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugin/tag_in_memory.h"

namespace plugin {

/// Runs the command on `file` (UTF-8) with its tag file in `files`' memory.
/// Returns the tag line without its CR LF, or nothing when the file's last
/// 100 bytes hold no marker. Raises every Error the command raises, in the
/// command's order, since it is the command that runs.
std::optional<std::string> read_tag(std::string_view file, TagInMemory& files);

}  // namespace plugin
