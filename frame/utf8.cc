#include "frame/utf8.h"

#include <cstdint>

#include "frame/error.h"

namespace frame::utf8 {
namespace {

// UTF-8 in short: a first byte 0xC2-0xF4 gives the length and the top bits of
// the value, each continuation byte 10xxxxxx six more bits. The second byte's
// range shuts out overlong forms (after E0 and F0), surrogates (after ED) and
// values above U+10FFFF (after F4).
struct Range {
  std::uint8_t low, high;
};
constexpr Range kContinuation{0x80, 0xBF};

struct FirstByte {
  std::size_t length;  // 0: not a first byte of a sequence
  Range second;
};

constexpr FirstByte classify(std::uint8_t b) {
  if (b < 0xC2) return {0, kContinuation};  // 80-BF continuation, C0-C1 overlong
  if (b < 0xE0) return {2, kContinuation};  // C2-DF
  if (b == 0xE0) return {3, {0xA0, 0xBF}};  // E0: no overlong 3-byte forms
  if (b == 0xED) return {3, {0x80, 0x9F}};  // ED: no surrogates
  if (b < 0xF0) return {3, kContinuation};  // E1-EC, EE-EF
  if (b == 0xF0) return {4, {0x90, 0xBF}};  // F0: no overlong 4-byte forms
  if (b < 0xF4) return {4, kContinuation};  // F1-F3
  if (b == 0xF4) return {4, {0x80, 0x8F}};  // F4: nothing above U+10FFFF
  return {0, kContinuation};                // F5-FF
}

[[noreturn]] void reject() { throw Error(kInvalidSequence); }

bool in(Range r, std::uint8_t b) { return b >= r.low && b <= r.high; }

}  // namespace

char32_t decode(std::string_view text, std::size_t& pos) {
  const auto first = static_cast<std::uint8_t>(text[pos]);
  const FirstByte kind = classify(first);
  if (kind.length == 0 || text.size() - pos < kind.length) reject();
  char32_t value = first & (0x7F >> kind.length);
  for (std::size_t i = 1; i < kind.length; ++i) {
    const auto b = static_cast<std::uint8_t>(text[pos + i]);
    if (!in(i == 1 ? kind.second : kContinuation, b)) reject();
    value = (value << 6) | (b & 0x3F);
  }
  pos += kind.length;
  return value;
}

std::size_t encode(char32_t c, char out[4]) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

bool is_well_formed(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto first = static_cast<std::uint8_t>(text[pos]);
    if (first < 0x80) {
      ++pos;
      continue;
    }
    const FirstByte kind = classify(first);
    if (kind.length == 0 || text.size() - pos < kind.length) return false;
    for (std::size_t i = 1; i < kind.length; ++i)
      if (!in(i == 1 ? kind.second : kContinuation, static_cast<std::uint8_t>(text[pos + i]))) return false;
    pos += kind.length;
  }
  return true;
}

void check(std::string_view text) {
  if (!is_well_formed(text)) reject();
}

std::u16string to_utf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = static_cast<std::uint8_t>(text[pos]);
    if (c < 0x80)
      ++pos;
    else
      c = decode(text, pos);
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return units;
}

}  // namespace frame::utf8
