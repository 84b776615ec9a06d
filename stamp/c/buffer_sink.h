#pragma once

// The caller's buffer as the stamped range's destination: filled from its
// start, the file's bytes read straight into it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stamp/files.h"

namespace stamp {

class BufferSink final : public Sink {
 public:
  // `buffer` has room for all the range that is written into it.
  explicit BufferSink(char* buffer) : buffer_(buffer) {}

  std::size_t filled() const { return filled_; }

  void write(const char* bytes, std::size_t size) override {
    std::memcpy(buffer_ + filled_, bytes, size);
    filled_ += size;
  }

  void copy(Source& source, std::uint64_t offset, std::uint64_t size) override {
    source.read_at(offset, buffer_ + filled_, static_cast<std::size_t>(size));
    filled_ += static_cast<std::size_t>(size);
  }

  void commit() override {}

 private:
  char* buffer_;
  std::size_t filled_ = 0;
};

}  // namespace stamp
