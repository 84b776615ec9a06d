#include "plugin/utf16_fit.h"

namespace plugin {

std::size_t utf16_fit(std::string_view utf8, std::size_t units) {
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: the character is counted
    // A four-byte sequence (above U+FFFF) takes a surrogate pair.
    used += byte >= 0xF0 ? 2 : 1;
    if (used > units) return pos;
  }
  return utf8.size();
}

}  // namespace plugin
