#pragma once

// A file known only by its first and last bytes, as a JavaScript caller read
// them: the stamping code reads the file through it and learns, by a raised
// NeedMore, which bytes it lacks. It views the bytes where the caller put
// them, for one call, as a file given whole is viewed by a MemorySource.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "stamp/files.h"

namespace stamp::wasm {

/// Raised by a read that falls outside the bytes given: how many of the
/// file's first and last bytes would have held it.
struct NeedMore {
  std::uint64_t head = 0;
  std::uint64_t end = 0;
};

class WindowSource final : public Source {
 public:
  /// `head` holds the file's bytes from 0, `end` those that end at `size`.
  WindowSource(std::string_view name, std::string_view head, std::string_view end, std::uint64_t size)
      : name_(name), head_(head), end_(end), size_(size) {}

  std::uint64_t size() const override { return size_; }
  bool was_written() const override { return false; }

  void read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset > size_ || size > size_ - offset) fail(ErrorKind::read, "Cannot read file", name_);
    const std::uint64_t end_begin = size_ - end_.size();
    if (offset + size <= head_.size()) {
      std::copy_n(head_.data() + offset, size, buffer);
    } else if (offset >= end_begin) {
      std::copy_n(end_.data() + (offset - end_begin), size, buffer);
    } else {
      missed(offset, size);
      if (!recording_ || need_.head + need_.end >= size_) throw need_;  // nothing more to learn
      std::fill_n(buffer, size, '\0');
    }
  }

  /// While recording, a read that falls outside reads zeros and is only
  /// noted, until the reads noted need the whole file; need() then says
  /// what all of them lacked.
  void record(bool on) { recording_ = on; }
  bool missed_any() const { return need_.head != 0 || need_.end != 0; }
  const NeedMore& need() const { return need_; }

 private:
  // Of the two sides, the one that reaches the read with fewer bytes more.
  void missed(std::uint64_t offset, std::size_t size) {
    const std::uint64_t head = offset + size;
    const std::uint64_t end = size_ - offset;
    if (head - head_.size() <= end - end_.size())
      need_.head = std::max(need_.head, head);
    else
      need_.end = std::max(need_.end, end);
  }

  std::string_view name_;
  std::string_view head_;
  std::string_view end_;
  std::uint64_t size_ = 0;
  bool recording_ = false;
  NeedMore need_;
};

}  // namespace stamp::wasm
