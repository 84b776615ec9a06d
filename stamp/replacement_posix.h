#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "stamp/files.h"
#include "stamp/replacement.h"

namespace stamp::posix {

/// A sink that writes a new file beside `target` (a path with every symbolic
/// link resolved) and puts it in place at commit, flushed to the disk first.
///
/// With `replaced`, the file at `target` as it was seen when the stamp began:
/// the new file takes its owner, group, mode, extended attributes (ACLs
/// among them) and inode flags, and nothing else, or the stamp is refused,
/// and it replaces only that file: one moved there meanwhile, or written or
/// given other attributes since, is left as it is and the stamp refused.
/// Its attributes are read through `replaced_fd` where it is open, else at
/// `target`. Raises "Cannot read file 'SHOWN'" when they cannot be read, and
/// "Cannot replace file 'SHOWN'" when it is no longer at `target`. Without, the new file gets `new_mode` and no file that
/// appears at `target` meanwhile is replaced. `shown` is the name that
/// messages give.
std::unique_ptr<Sink> replacement(std::string shown, std::string target, std::optional<struct stat> replaced,
                                  mode_t new_mode, int replaced_fd = -1);

/// What stat gave of a file's content, mode and owner, as a source compares
/// it while it is read (a replacement's checks add the change time and the
/// attributes).
FileFacts facts_of(const struct stat& facts);

}  // namespace stamp::posix
