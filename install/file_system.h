#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace install {

/// A platform file handle: a descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;

/// The bits of an open mode.
enum OpenBit : unsigned { read_bit = 1, write_bit = 2, new_bit = 4 };

/// Open modes are bit sets of OpenBit.
enum class OpenMode : unsigned {
  read = 1,    // an existing file, for reading; others may read it meanwhile
  create = 6,  // a new or truncated file, for writing; held without sharing
};

inline bool has_bit(OpenMode mode, OpenBit bit) { return (static_cast<unsigned>(mode) & bit) != 0; }

enum class SeekOrigin { start = 0, current = 1, end = 2 };

/// The file calls that a file stream makes. Each platform has one
/// implementation; tests put a recording fake in its place. The calls report
/// what the system did and raise nothing, except that an open raises when it
/// cannot even put the name into the system's form.
class FileSystem {
 public:
  /// Opens `name` (well-formed UTF-8) in `mode`; nullopt when the system refuses.
  virtual std::optional<Handle> open(std::string_view name, OpenMode mode) = 0;

  /// Moves the file position; the new position, or nullopt when refused.
  virtual std::optional<std::uint64_t> seek(Handle handle, std::int64_t offset, SeekOrigin origin) = 0;

  /// Reads up to `size` bytes; the count got, 0 when the read failed.
  virtual std::size_t read(Handle handle, char* buffer, std::size_t size) = 0;

  /// Writes `size` bytes in one call; the count written, 0 when it failed.
  virtual std::size_t write(Handle handle, const char* buffer, std::size_t size) = 0;

  /// Lets go of the handle, whatever the answer; false when the system
  /// reports a failure. For a file being written that can be a write that
  /// did not happen: network and user-space file systems deliver at the close.
  virtual bool close(Handle handle) = 0;

 protected:
  // Never deleted through this interface; the platform's instance lives as
  // long as the process and needs no destruction at exit.
  ~FileSystem() = default;
};

/// The system's own file calls, shared by the whole process.
FileSystem& platform_files();

}  // namespace install
