#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace stamp::pe {

/// A sum of 16-bit words with every carry added back in, as the CheckSum
/// adds them (ones' complement).
std::uint32_t fold(std::uint64_t sum);

/// The folded sum of the little-endian words of `bytes`, which begin at an
/// even offset of the file; an odd last byte is padded with zero.
std::uint32_t word_sum(std::string_view bytes);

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
