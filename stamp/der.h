#pragma once

// The little of DER that stamping a signature needs; the cursor reads its
// elements and the builder writes them.

#include <cstddef>
#include <string_view>

namespace stamp::der {

inline constexpr unsigned char kSequence = 0x30;
inline constexpr unsigned char kSet = 0x31;
inline constexpr unsigned char kOctetString = 0x04;
inline constexpr unsigned char kOid = 0x06;

/// One element: its header at [begin, content), its content up to end.
struct Element {
  std::size_t begin = 0;
  std::size_t content = 0;
  std::size_t end = 0;
  unsigned char tag = 0;

  std::string_view bytes(std::string_view all) const { return all.substr(begin, end - begin); }
};

/// The size of the header of an element whose content has `content_size`
/// bytes, its length in the shortest form.
std::size_t header_size(std::size_t content_size);

/// Whether `a` comes before `b` in a DER SET OF: encodings compared as byte
/// strings, the shorter padded with zero bytes at its end.
bool sorts_before(std::string_view a, std::string_view b);

}  // namespace stamp::der
