#pragma once

// The attributes of files on Linux, as keep_attributes compares and sets
// them: owner, mode, extended attributes and inode flags.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "stamp/attributes_posix.h"

namespace stamp::posix {

/// What the file open at `fd` has, its inode flags only `with_flags`;
/// nothing when it cannot be read.
std::optional<Attributes> attributes_of(int fd, bool with_flags = true);

/// What is at `path` (not followed), and what it has: one file's facts and
/// attributes, even while the name is moved. Nothing when nothing is there;
/// no attributes for a file that is not regular (opening a device can act
/// on it) or cannot be read. Its inode flags only `with_flags`, which opens
/// it: where there are none, it is read by name, since a user-space file
/// system (fusefat) that ended an open of it just before it was replaced
/// wrote the old file's clusters over the new one's.
struct Looked {
  struct stat facts;
  std::optional<Attributes> attributes;
};
std::optional<Looked> look_at(const std::string& path, bool with_flags);

/// The calls that give the new file open at `fd` its attributes; its inode
/// flags are read only `with_flags` (where the replaced file has flags at
/// all: asked for them, a user-space file system, fusefat, lost the bytes
/// just written). Its reads raise "Cannot write file 'SHOWN'".
std::unique_ptr<AttributeCalls> attribute_calls(int fd, std::string shown, bool with_flags);

}  // namespace stamp::posix
