#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/file_system.h"

namespace install {

/// A buffered stream over one platform file handle. Writes reach the file
/// only when the buffer fills or at close(). Releasing a stream that was not
/// closed (while an Error unwinds) closes its handle but never writes what the
/// buffer holds.
class FileStream {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  /// Opens `name` in `mode`. Raises frame::utf8::kInvalidSequence for a name that is
  /// not well-formed UTF-8 (before any file call), and
  /// "Cannot open or create file '<name>'" when the system refuses.
  FileStream(FileSystem& files, std::string_view name, OpenMode mode);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  /// Writes out pending bytes, then moves the file position. Raises
  /// "Stream is not seekable" or "unable to move file pointer".
  std::uint64_t seek(std::int64_t offset, SeekOrigin origin);

  /// Delivers exactly `size` bytes. Raises "Stream is not readable" or
  /// "not enough data in stream".
  void read_exact(char* destination, std::size_t size);

  /// Appends `bytes` to the buffer, writing it out whenever it is full.
  /// Raises "Stream is not writeable" or "Unable to write to stream".
  void write_text(std::string_view bytes) {
    // Here in the header: the rendering calls it once per character.
    if (!writeable_) fail_not_writeable();
    for (const char byte : bytes) {
      if (cursor_ == kBufferSize) flush();
      buffer_[cursor_++] = byte;
      fill_ = cursor_;  // nothing reads a stream that writes
      pending_ = true;
    }
  }

  /// Writes out the buffer in one call and closes the handle; closing twice is
  /// harmless. Raises "Unable to write to stream" when the system takes fewer
  /// bytes, and then stays open; or when the close of a stream in create mode
  /// fails, and then is closed. A failed close of a reading stream is not an
  /// error: nothing of it was to be delivered.
  void close();

 private:
  [[noreturn]] static void fail_not_writeable();
  void flush();

  FileSystem& files_;
  Handle handle_{};
  bool open_ = false;
  bool readable_ = false;
  bool writeable_ = false;
  bool seekable_ = false;
  std::array<char, kBufferSize> buffer_;
  std::size_t cursor_ = 0;
  std::size_t fill_ = 0;
  bool pending_ = false;
};

}  // namespace install
