#pragma once

#include <span>
#include <string_view>

#include "install/file_system.h"

namespace install {

/// The arguments as the process got them: entry 0 is the program, entry 1 the
/// input file, entry 2 the tag file; later entries are ignored.
using ArgVector = std::span<const std::string_view>;

/// The tag extraction command. Reads the input file's last 100 bytes and, when
/// they hold the marker, writes the tag from the last marker on, rendered as a
/// format text, and CR LF into the tag file. With fewer than two arguments it
/// does nothing. Returns 0; every failure raises an Error.
int run(ArgVector args, FileSystem& files);

/// The command on the system's own files: the program's entry.
inline int run(ArgVector args) { return run(args, platform_files()); }

}  // namespace install
