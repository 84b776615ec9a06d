#include "stamp/cursor.h"

namespace stamp {

std::string_view Cursor::span(std::size_t size, std::string_view cut_short) {
  if (size > left()) refuse(cut_short);
  const std::string_view bytes = bytes_.substr(at_, size);
  at_ += size;
  return bytes;
}

std::uint64_t Cursor::little(std::size_t count, std::string_view cut_short) {
  const std::string_view bytes = span(count, cut_short);
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint32_t Cursor::big(std::size_t count) {
  std::uint32_t value = 0;
  for (const char byte : span(count)) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

der::Element Cursor::element() {
  der::Element e;
  e.begin = offset();
  if (left() < 2) refuse(kElementCutShort);
  e.tag = static_cast<unsigned char>(span(1, kElementCutShort)[0]);
  if ((e.tag & 0x1F) == 0x1F) refuse("an element has a multi-byte tag");
  const auto first = static_cast<unsigned char>(span(1, kElementCutShort)[0]);
  std::size_t length = first;
  if (first & 0x80) {
    const std::size_t count = first & 0x7F;
    if (count == 0) refuse("an element has an indefinite length");
    if (count > 4) refuse("an element is too long");
    if (count > left()) refuse(kElementCutShort);
    length = big(count);
  }
  if (length > left()) refuse("an element runs past its container");
  e.content = offset();
  at_ += length;
  e.end = offset();
  return e;
}

Cursor Cursor::content(const der::Element& e) const {
  return Cursor(bytes_.substr(e.content - base_, e.end - e.content), *refuse_, cut_short_, e.content);
}

}  // namespace stamp
