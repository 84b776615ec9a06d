#pragma once

#include "frame/arg_vector.h"
#include "install/file_system.h"

namespace install {

/// The tag extraction command: entry 1 of `args` is the input file, entry 2
/// the tag file, later entries are ignored. Reads the input file's last 100
/// bytes and, when they hold the marker, writes the tag from the last marker
/// on, rendered as a format text, and CR LF into the tag file. With fewer
/// than two arguments it does nothing. Returns 0; every failure raises an Error.
int run(frame::ArgVector args, FileSystem& files);

/// The command on the system's own files: the program's entry.
inline int run(frame::ArgVector args) { return run(args, platform_files()); }

}  // namespace install
