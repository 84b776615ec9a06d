#pragma once

// A file held in memory, as a source to stamp and as a sink that collects
// the stamped bytes: for a file handed over whole (the library's caller, the
// tests) and for the few stamped bytes the proof reads.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "stamp/files.h"

namespace stamp {

/// Reads `bytes`, which must outlive it, as the file called `name`.
class MemorySource : public Source {
 public:
  MemorySource(std::string name, std::string_view bytes) : name_(std::move(name)), bytes_(bytes) {}

  std::uint64_t size() const override { return bytes_.size(); }
  bool was_written() const override { return false; }

  void read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) fail(ErrorKind::read, "Cannot read file", name_);
    std::copy_n(bytes_.data() + offset, size, buffer);
  }

 private:
  std::string name_;
  std::string_view bytes_;
};

/// Collects what is written into `bytes`; commit does nothing more.
struct StringSink final : Sink {
  std::string bytes;
  void write(const char* data, std::size_t size) override { bytes.append(data, size); }
  void commit() override {}
};

}  // namespace stamp
