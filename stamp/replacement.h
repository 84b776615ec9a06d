#pragma once

// A file replaced the safe way, on every platform: the stamped bytes go into
// a new file beside the target, which takes the target's name only at commit
// and only once it is on the disk. The order and every decision are here;
// each platform gives the calls (ReplacementCalls).
//
//   commit, the new file        a failure gives                leaves
//   before_flush, flush         its own / "Cannot write file"  the target as it was
//   before_placing              its own                        the target as it was
//   a new file: place_new       "Cannot create file"           whatever took the name
//     close, flush_folder       "Cannot write file"            no target (removed)
//   over a file: look_at_target "Cannot replace file",         as another program left it
//     (when it was seen)        "'T' was written while ..."
//     exchange                  "Cannot replace file"          the target as it was
//     close, look_back          traded back: "Cannot write     the target as it was, or
//     flush_folder,             file", "Cannot replace file",  as another program left it
//     remove_own_name           "'T' was written while ..."
//   no exchange: move_over      "Cannot replace file"          the target as it was
//     close, flush_folder       "Cannot write file"            the new file in place
//
// The checks compare what is at the target's name just before the exchange,
// and what came back after it, with what was seen of the target when the
// stamp began: another file there (moved over it, a second stamp) is
// "Cannot replace file", the same file with other facts (written, a new mode,
// owner or attribute) is "was written while it was being stamped". The
// change time is compared only before the exchange, which itself changes it
// on some file systems.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "stamp/files.h"

namespace stamp {

/// What the system tells of a file: which one it is, and what changes when
/// it is written (or given a new mode, owner, attribute or security
/// descriptor).
struct FileFacts {
  struct Identity {
    std::uint64_t device = 0, file = 0;
    bool operator==(const Identity&) const = default;
  };
  Identity identity;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0, modified_nanoseconds = 0;
  std::uint32_t mode = 0, owner = 0, group = 0;
  // When anything of the file last changed, where the system keeps it (0
  // where not); and what else it keeps with the file (ACLs, attributes,
  // flags) as one value to compare, empty where nothing.
  std::int64_t changed_seconds = 0, changed_nanoseconds = 0;
  std::string attributes;
  /// Windows: the owner and DACL as the system gives them (a self-relative
  /// security descriptor), which Windows' replacement keeps; empty elsewhere.
  std::string security{};
  bool operator==(const FileFacts&) const = default;
};

enum class Exchange { done, failed, not_supported };

/// A platform's calls for one replacement, with the new file, its own name
/// and the target it was made for. Steps that give a bool give false on a
/// failure; the caller decides what it means. Released, it discards what is
/// left of the new file, but never a name that no longer leads to it.
class ReplacementCalls {
 public:
  virtual ~ReplacementCalls() = default;

  /// Makes the new file beside the target, with nothing of it to last yet.
  virtual bool create() = 0;
  virtual bool write(const char* bytes, std::size_t size) = 0;
  /// Copies from the system's own file; false for any other source, which
  /// goes through write. Raises the copy's own "Cannot read file" and
  /// "Cannot write file".
  virtual bool copy(Source& source, std::uint64_t offset, std::uint64_t size) = 0;

  /// What must reach the disk with the bytes (the kept owner, mode and
  /// attributes). Raises its own refusals.
  virtual void before_flush() = 0;
  virtual bool flush() = 0;
  /// Readies the flushed file to take the target's name (a name of its own
  /// where it takes the target's by an exchange). Raises its own refusals.
  virtual void before_placing() = 0;

  /// Gives the new file the target's name, only while nothing has it.
  virtual bool place_new() = 0;
  /// Trades the new file's own name with the target's.
  virtual Exchange exchange() { return Exchange::not_supported; }
  /// Moves the new file over the target.
  virtual bool move_over() = 0;
  /// Lets go of the new file; false when the system reports that its bytes
  /// could not be written.
  virtual bool close() = 0;

  /// What the new file's own name leads to, after an exchange.
  virtual std::optional<FileFacts> look_back() { return std::nullopt; }
  /// What the target's name leads to, before an exchange or a move.
  virtual std::optional<FileFacts> look_at_target() { return std::nullopt; }
  /// Trades the names back after an exchange.
  virtual bool trade_back() { return false; }
  /// Flushes the folder, so that the names reach the disk too.
  virtual bool flush_folder() { return true; }
  /// Removes the new file's own name, whatever it leads to.
  virtual bool remove_own_name() { return false; }
  /// Removes the target's name, which the new file took.
  virtual void remove_target() = 0;
};

enum class Placement {
  new_file,   // takes a name that nothing has, never replacing a file that appears there meanwhile
  over_file,  // replaces the file at the name
};

/// A sink that writes through `calls` and replaces at commit. With
/// `replaced`, what was seen of the target when the stamp began: only that
/// file, unchanged, is replaced. Messages give `shown`. Raises "Cannot
/// create file 'SHOWN'".
std::unique_ptr<Sink> replacement(std::string shown, Placement placement, std::optional<FileFacts> replaced,
                                  std::unique_ptr<ReplacementCalls> calls);

}  // namespace stamp
