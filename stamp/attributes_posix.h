#pragma once

// What a file replaced on Linux keeps, decided here over the new file's
// calls (AttributeCalls), step by step in this order:
//
//   what                      changed when FILE's differs by   refused as "Cannot keep the ... of 'FILE'"
//   owner and group           set_owner                        owner
//   each extended attribute   set_extended, FILE's value       ACL (system.*_acl*), else extended attributes
//     one FILE lacks          remove_extended (a folder's      the same
//                             default ACL, inherited)
//   mode, set-ID bits too     set_mode                         mode
//   inode flags (kKeptFlags)  set_flags                        inode flags
//     (where FILE has flags)
//
// Nothing is set that the new file already has, so a file system without
// modes, owners or attributes (FAT through FUSE) refuses nothing that FILE
// has not; every change asked for that fails is refused, whatever the
// reason. The new file is then read again: anything still not as FILE has
// it is refused too, since the new file could be open to more users.

#include <linux/fs.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace stamp::posix {

/// What a file has that a new file in its place must have too.
struct Attributes {
  std::uint32_t owner = 0, group = 0;
  std::uint32_t mode = 0;                       // permission, set-ID and sticky bits
  std::map<std::string, std::string> extended;  // POSIX ACLs and file capabilities among them
  std::optional<std::uint32_t> flags;           // none where the file system has none
  bool operator==(const Attributes&) const = default;
};

/// The inode flags kept (chattr's s u c S d A j t D T C P m x). Not the
/// immutable and append-only flags: a file that has them cannot be replaced
/// (the exchange is refused), and a new file given them could not take its
/// name. Not those the file system keeps for itself (extents, inline data,
/// encryption, verity, case folding).
inline constexpr std::uint32_t kKeptFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                                            FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_DIRSYNC_FL |
                                            FS_TOPDIR_FL | FS_NOCOW_FL | FS_PROJINHERIT_FL | FS_NOCOMP_FL | FS_DAX_FL;

enum class Change { done, failed, not_supported };

/// The new file's side of keeping: what it has, and the calls that change it.
class AttributeCalls {
 public:
  virtual ~AttributeCalls() = default;
  /// What the new file has now. Raises "Cannot write file".
  virtual Attributes read() = 0;
  virtual Change set_owner(std::uint32_t owner, std::uint32_t group) = 0;
  virtual Change set_extended(const std::string& name, const std::string& value) = 0;
  virtual Change remove_extended(const std::string& name) = 0;
  virtual Change set_mode(std::uint32_t mode) = 0;
  virtual Change set_flags(std::uint32_t flags) = 0;
};

/// Gives the new file what `wanted` (FILE's) has, as the table above says.
/// Messages give `shown`.
void keep_attributes(const Attributes& wanted, AttributeCalls& new_file, std::string_view shown);

/// Gives a file that replaces nothing `mode`. A file system without modes
/// keeps the one it gives every file. Raises "Cannot write file 'SHOWN'".
void give_mode(std::uint32_t mode, AttributeCalls& new_file, std::string_view shown);

/// `attributes` as one value, to compare what a file had with what it has.
std::string as_compared(const Attributes& attributes);

}  // namespace stamp::posix
