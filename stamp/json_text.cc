#include "stamp/json_text.h"

#include "frame/utf8.h"

namespace stamp {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The length of the sequence that a lead byte begins, or 0 for a byte that
// begins none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void append_escape(std::string& out, std::string_view prefix, unsigned char b) {
  out.append(prefix).append(1, kDigits[b >> 4]).append(1, kDigits[b & 0xF]);
}

}  // namespace

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '"' || b == '\\') {
      out.append(1, '\\').append(1, static_cast<char>(b));
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      append_escape(out, "\\u00", b);
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (const std::size_t n = sequence_length(b);
               n != 0 && i + n <= bytes.size() && frame::utf8::is_well_formed(bytes.substr(i, n))) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      append_escape(out, "\\udc", b);
      ++i;
    }
  }
  return out += '"';
}

}  // namespace stamp
