#include "stamp/der.h"

#include <algorithm>

namespace stamp::der {

Element read_element(std::string_view bytes, std::size_t pos, std::size_t limit, const Refusal& refuse) {
  Element e;
  e.begin = pos;
  if (limit > bytes.size() || pos >= limit || limit - pos < 2) refuse("an element is cut short");
  e.tag = static_cast<unsigned char>(bytes[pos]);
  if ((e.tag & 0x1F) == 0x1F) refuse("an element has a multi-byte tag");
  const auto first = static_cast<unsigned char>(bytes[pos + 1]);
  pos += 2;
  std::size_t length = first;
  if (first & 0x80) {
    const std::size_t count = first & 0x7F;
    if (count == 0) refuse("an element has an indefinite length");
    if (count > 4) refuse("an element is too long");
    if (limit - pos < count) refuse("an element is cut short");
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[pos++]);
  }
  if (length > limit - pos) refuse("an element runs past its container");
  e.content = pos;
  e.end = pos + length;
  return e;
}

std::size_t encoded_size(std::size_t content_size) {
  std::size_t length_size = 1;
  if (content_size >= 0x80)
    for (std::size_t rest = content_size; rest != 0; rest >>= 8) ++length_size;
  return 1 + length_size + content_size;
}

void append_header(std::string& out, unsigned char tag, std::size_t content_size) {
  out += static_cast<char>(tag);
  if (content_size < 0x80) {
    out += static_cast<char>(content_size);
    return;
  }
  const std::size_t count = encoded_size(content_size) - content_size - 2;
  out += static_cast<char>(0x80 | count);
  for (std::size_t i = count; i-- > 0;) out += static_cast<char>((content_size >> (8 * i)) & 0xFF);
}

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
