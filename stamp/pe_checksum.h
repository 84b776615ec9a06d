#pragma once

#include <cstddef>
#include <cstdint>

namespace stamp::pe {

/// The optional header's CheckSum of a file fed to it in order from its first
/// byte: the sum of its 16-bit little-endian words with the carries folded
/// back in, the CheckSum field itself taken as zero, plus the file's size.
class Checksum {
 public:
  explicit Checksum(std::uint64_t field_offset) : field_(field_offset) {}

  void add(const char* bytes, std::size_t size);

  /// The CheckSum of everything added so far, as the whole file.
  std::uint32_t value() const;

 private:
  void add_byte(unsigned char byte);

  std::uint64_t field_;
  std::uint64_t position_ = 0;
  std::uint64_t sum_ = 0;  // of words, unfolded: no file comes near 2^48 bytes
  unsigned low_ = 0;       // the first byte of a word whose second is to come
};

}  // namespace stamp::pe
