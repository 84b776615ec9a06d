#pragma once

// A file that the library's caller read whole and handed over: its bytes,
// kept in memory and read from there.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "stamp/files.h"

namespace stamp {

class MemorySource final : public Source {
 public:
  MemorySource(std::string name, std::string bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}

  std::uint64_t size() const override { return bytes_.size(); }
  bool was_written() const override { return false; }

  void read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) fail("Cannot read file", name_);
    std::copy_n(bytes_.data() + offset, size, buffer);
  }

 private:
  std::string name_;
  std::string bytes_;
};

}  // namespace stamp
