/*
 * Computes DER header sizes and the order of SET OF members.
 */
#include "stamp/der.h"

#include <algorithm>

namespace stamp::der {

std::size_t header_size(std::size_t content_size) {
  std::size_t size = 2;
  // Up to 127 the length fits the second byte; 300 needs two more, so its header has 4.
  if (content_size >= 0x80)
    for (std::size_t rest = content_size; rest != 0; rest >>= 8) ++size;
  return size;
}

// Encodings that differ only in trailing zeros count as equal.
bool sorts_before(std::string_view a, std::string_view b) {
  const std::size_t size = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace stamp::der
