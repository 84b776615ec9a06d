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

/// What the regular file at `path` (not followed) has, when it is still the
/// file `seen` was; nothing when it is not, or cannot be read.
std::optional<Attributes> attributes_at(const std::string& path, const struct stat& seen);

/// The calls that give the new file open at `fd` its attributes. Its reads
/// raise "Cannot write file 'SHOWN'".
std::unique_ptr<AttributeCalls> attribute_calls(int fd, std::string shown);

}  // namespace stamp::posix
