/*
 * Buffers one open file in a single array shared by both directions: fill_ counts the bytes read
 * in or, while pending_ is set, the bytes waiting to go out. Failed opens, seeks, reads and writes
 * become Errors of kind read or write. Output is complete only once close() has returned.
 */
#include "install/file_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "frame/error.h"
#include "frame/utf8.h"

namespace install {
namespace {

[[noreturn]] void fail(frame::ErrorKind kind, std::string_view message) { throw frame::Error(kind, message); }

[[noreturn]] void open_failed(std::string_view name, OpenMode mode) {
  std::string message = "Cannot open or create file '";
  message.append(name).append("'");
  throw frame::Error(has_bit(mode, write_bit) ? frame::ErrorKind::write : frame::ErrorKind::read, std::move(message));
}

}  // namespace

FileStream::FileStream(FileSystem& files, std::string_view name, OpenMode mode) : files_(files) {
  // Checked first, so an ill-formed name never reaches the file layer.
  frame::utf8::check(name);
  const std::optional<Handle> handle = files_.open(name, mode);
  if (!handle) open_failed(name, mode);
  handle_ = *handle;
  open_ = true;
  readable_ = has_bit(mode, read_bit);
  writeable_ = has_bit(mode, write_bit);
  seekable_ = true;
}

FileStream::~FileStream() {
  // Only reached without close() when an Error unwinds: the buffer is dropped.
  if (open_) files_.close(handle_);
}

std::uint64_t FileStream::seek(std::int64_t offset, SeekOrigin origin) {
  if (!seekable_) fail(frame::ErrorKind::read, "Stream is not seekable");
  // Pending bytes belong at the old position, so they go out before the move.
  flush();
  cursor_ = fill_ = 0;
  const std::optional<std::uint64_t> position = files_.seek(handle_, offset, origin);
  if (!position) fail(frame::ErrorKind::read, "unable to move file pointer");
  return *position;
}

void FileStream::read_exact(char* destination, std::size_t size) {
  if (!readable_) fail(frame::ErrorKind::read, "Stream is not readable");
  while (size > 0) {
    if (cursor_ == fill_) {
      cursor_ = 0;
      fill_ = files_.read(handle_, buffer_.data(), kBufferSize);
      if (fill_ == 0) fail(frame::ErrorKind::read, "not enough data in stream");
    }
    // With 30 bytes left in the buffer, a request for 100 copies those 30, refills, and goes on
    // for the other 70.
    const std::size_t n = std::min(size, fill_ - cursor_);
    std::memcpy(destination, buffer_.data() + cursor_, n);
    cursor_ += n;
    destination += n;
    size -= n;
  }
}

void FileStream::fail_not_writeable() { fail(frame::ErrorKind::write, "Stream is not writeable"); }

void FileStream::flush() {
  if (pending_) {
    const std::size_t written = files_.write(handle_, buffer_.data(), fill_);
    if (written != fill_) fail(frame::ErrorKind::write, "Unable to write to stream");
  }
  cursor_ = fill_ = 0;
  pending_ = false;
}

void FileStream::close() {
  if (!open_) return;
  // If this throws, open_ is still true and the destructor closes the handle.
  flush();
  const bool writing = writeable_;
  // Cleared before the handle is closed, so that after a failing close the destructor does not
  // close it again.
  open_ = readable_ = writeable_ = seekable_ = false;
  if (!files_.close(handle_) && writing) fail(frame::ErrorKind::write, "Unable to write to stream");
}

}  // namespace install
