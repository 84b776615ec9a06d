#include "stamp/pe_checksum.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace stamp::pe {
namespace {

static_assert(std::endian::native == std::endian::little, "a loaded word holds four file words, low first");

// The words of `size` bytes, a multiple of 8, that start at an even offset.
std::uint64_t sum_of_words(const char* bytes, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    sum += (word & 0xFFFF) + ((word >> 16) & 0xFFFF) + ((word >> 32) & 0xFFFF) + (word >> 48);
  }
  return sum;
}

}  // namespace

void Checksum::add_byte(unsigned char byte) {
  const bool in_field = position_ >= field_ && position_ < field_ + 4;
  const unsigned value = in_field ? 0 : byte;
  if (position_ % 2 == 0)
    low_ = value;
  else
    sum_ += low_ | (value << 8);
  ++position_;
}

void Checksum::add(const char* bytes, std::size_t size) {
  // Whole words eight bytes at a time wherever that cannot touch the field,
  // which is nearly all of a file; byte by byte elsewhere.
  while (size != 0) {
    if (position_ % 2 == 0) {
      const std::uint64_t room = position_ >= field_ + 4 ? size : position_ < field_ ? field_ - position_ : 0;
      const std::size_t words = static_cast<std::size_t>(std::min<std::uint64_t>(size, room)) & ~std::size_t{7};
      if (words != 0) {
        sum_ += sum_of_words(bytes, words);
        bytes += words;
        size -= words;
        position_ += words;
        continue;
      }
    }
    add_byte(static_cast<unsigned char>(*bytes++));
    --size;
  }
}

std::uint32_t Checksum::value() const {
  const std::uint64_t sum = sum_ + (position_ % 2 != 0 ? low_ : 0);  // an odd last byte, padded with zero
  return static_cast<std::uint32_t>(fold(sum) + position_);
}

std::uint32_t fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum);
}

std::uint32_t word_sum(std::string_view bytes) {
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  std::uint64_t sum = sum_of_words(bytes.data(), whole);
  for (std::size_t i = whole; i < bytes.size(); i += 2) {
    const unsigned high = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    sum += static_cast<unsigned char>(bytes[i]) | (high << 8);
  }
  return fold(sum);
}

}  // namespace stamp::pe
