#pragma once

// The attributes of files on Linux, as keep_attributes compares and sets
// them: owner, mode, extended attributes and inode flags.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "stamp/attributes_posix.h"

namespace stamp::posix {

/// What the file open at `fd` has; nothing when it cannot be read.
std::optional<Attributes> attributes_of(int fd);

/// What is at `path` (not followed), and what it has: one file's facts and
/// attributes, even while the name is moved. Nothing when nothing is there;
/// no attributes for a file that is not regular (opening a device can act
/// on it) or cannot be read.
struct Looked {
  struct stat facts;
  std::optional<Attributes> attributes;
};
std::optional<Looked> look_at(const std::string& path);

/// The calls that give the new file open at `fd` its attributes. Its reads
/// raise "Cannot write file 'SHOWN'".
std::unique_ptr<AttributeCalls> attribute_calls(int fd, std::string shown);

}  // namespace stamp::posix
