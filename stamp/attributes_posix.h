#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace stamp::posix {

/// Gives the new file open at `fd` what the file `replaced` (seen at `path`)
/// has: its owner and group, its mode with the set-user-ID and set-group-ID
/// bits, and its extended attributes, POSIX ACLs and file capabilities among
/// them. What cannot be kept is refused rather than left out, since a file
/// without its owner or ACL may be open to more people than before: "Cannot
/// keep the owner of 'SHOWN'", "Cannot keep the extended attributes of
/// 'SHOWN'".
void keep_attributes(const std::string& path, const struct stat& replaced, int fd, std::string_view shown);

}  // namespace stamp::posix
