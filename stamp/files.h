#pragma once

// The file being stamped and where its stamped bytes go, as every platform
// and front end sees them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "frame/error.h"

namespace stamp {

using frame::ErrorKind;

/// What the platform keeps of a file it opened for stamping; each platform
/// has its own.
struct PlatformFile;

/// The file being stamped, read at any offset.
class Source {
 public:
  virtual ~Source() = default;

  /// Its size when it was opened.
  virtual std::uint64_t size() const = 0;

  /// Delivers exactly `size` bytes from `offset`; raises "Cannot read file
  /// 'NAME'" when the system gives fewer.
  virtual void read_at(std::uint64_t offset, char* buffer, std::size_t size) = 0;

  /// Whether the file has been written since it was opened, by another
  /// program: what it wrote would be lost in the replacement.
  virtual bool was_written() const = 0;

  /// The platform's own file, for its sinks; none for a source that
  /// open_source did not give.
  virtual const PlatformFile* platform_file() const { return nullptr; }
};

/// Where the stamped file goes. Nothing of it is final before commit(): a
/// sink released without a commit leaves nothing of its own behind.
class Sink {
 public:
  virtual ~Sink() = default;

  /// Raises "Cannot write file 'NAME'".
  virtual void write(const char* bytes, std::size_t size) = 0;

  /// Writes `size` bytes of `source` from `offset`, as they are there. By
  /// default through a buffer; a platform's sink may have the system copy
  /// them without bringing them into the process.
  virtual void copy(Source& source, std::uint64_t offset, std::uint64_t size);

  /// Makes the written bytes the destination's content.
  virtual void commit() = 0;
};

/// Raises "WHAT 'NAME'", a failure of `kind`.
[[noreturn]] void fail(ErrorKind kind, std::string_view what, std::string_view name);

/// `size` bytes of `source` from `offset`.
std::string read_string(Source& source, std::uint64_t offset, std::size_t size);

}  // namespace stamp
