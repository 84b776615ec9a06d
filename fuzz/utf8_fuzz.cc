// Arbitrary bytes through the UTF-8 decoder, sequence by sequence, against
// glibc's iconv from UTF-8 to UTF-32, which accepts exactly the well-formed
// sequences of RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF, no 5- or 6-byte forms.

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "frame/error.h"
#include "frame/utf8.h"

namespace {

struct Reference {
  std::size_t length;  // 0: rejected
  char32_t value;
};

// The first character of `text` as iconv sees it.
Reference reference_decode(std::string_view text) {
  static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char out[4];
  char* out_ptr = out;
  std::size_t out_left = sizeof out;
  iconv(cd, &in, &in_left, &out_ptr, &out_left);
  if (out_left != 0) return {0, 0};  // nothing converted: invalid or cut short
  std::uint32_t value;
  std::memcpy(&value, out, 4);
  return {text.size() - in_left, value};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Reference want = reference_decode(text.substr(pos));
    std::size_t next = pos;
    try {
      const char32_t got = frame::utf8::decode(text, next);
      if (want.length != next - pos || want.value != got) std::abort();
    } catch (const frame::Error&) {
      if (want.length != 0) std::abort();
      return 0;
    }
    pos = next;
  }
  try {
    frame::utf8::check(text);  // the whole text is well-formed
  } catch (const frame::Error&) {
    std::abort();
  }
  return 0;
}
