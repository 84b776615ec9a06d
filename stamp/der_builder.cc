/*
 * Builds DER in two passes, because a header needs its content's length before the content exists.
 * The counting pass records each element's length, and the writing pass takes them back by index.
 * Both must therefore open and close the same elements in the same order.
 */
#include "stamp/der_builder.h"

#include "stamp/der.h"

namespace stamp {

DerBuilder DerBuilder::writing(const DerBuilder& counted) {
  DerBuilder out;
  out.writes_ = true;
  out.lengths_ = counted.lengths_;
  out.out_.reserve(counted.size_);
  return out;
}

void DerBuilder::open(unsigned char tag) {
  const std::size_t index = writes_ ? next_++ : lengths_.size();
  if (writes_) {
    const std::size_t length = lengths_[index];
    // A length of 300 gives a count of 2 and the bytes 82 01 2C.
    const std::size_t count = der::header_size(length) - 2;
    out_ += static_cast<char>(tag);
    out_ += static_cast<char>(count == 0 ? length : 0x80 | count);
    for (std::size_t i = count; i-- > 0;) out_ += static_cast<char>((length >> (8 * i)) & 0xFF);
    size_ = out_.size();
  } else {
    lengths_.push_back(0);
  }
  // Marks where the content starts: after the header when writing, but with the header still
  // uncounted when counting, so close gets the same length either way.
  open_.push_back({size_, index});
}

std::size_t DerBuilder::close() {
  const Open element = open_.back();
  open_.pop_back();
  const std::size_t length = size_ - element.content;
  if (!writes_) {
    lengths_[element.index] = length;
    size_ += der::header_size(length);  // counted where it closes; written where it opens
  }
  return length;
}

void DerBuilder::append(std::string_view bytes) {
  if (writes_) out_ += bytes;
  size_ += bytes.size();
}

void DerBuilder::append_zeros(std::size_t count) {
  if (writes_) out_.append(count, '\0');
  size_ += count;
}

void DerBuilder::u16le(std::uint16_t value) {
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  append(std::string_view(bytes, 2));
}

void DerBuilder::u32le(std::uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  append(std::string_view(bytes, 4));
}

}  // namespace stamp
