// Reading the unwind tables that the compiler writes (.eh_frame): words,
// LEB128 numbers and the pointer encodings that this target's compiler
// uses. Shared by the search of the tables and the unwinder.

#ifndef PRODTAG_CXX_RUNTIME_DWARF_READING_H
#define PRODTAG_CXX_RUNTIME_DWARF_READING_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace dwarf {

// DWARF's pointer encodings: the low four bits give the format, the next
// three what the value is relative to, the top bit that the value is the
// address of the pointer.
constexpr unsigned kFormat = 0x0f;
constexpr unsigned kRelativeTo = 0x70;
constexpr unsigned kIndirect = 0x80;
constexpr unsigned kAbsolute = 0x00;
constexpr unsigned kUnsigned4 = 0x03;
constexpr unsigned kSigned4 = 0x0b;
constexpr unsigned kPcRelative = 0x10;
constexpr unsigned kOmitted = 0xff;

inline std::uint32_t read_word(const unsigned char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline std::uintptr_t read_leb128(const unsigned char*& at) {
  std::uintptr_t value = 0;
  unsigned shift = 0;
  unsigned char byte;
  do {
    byte = *at++;
    if (shift < 8 * sizeof value) value |= std::uintptr_t{byte & 0x7fu} << shift;
    shift += 7;
  } while (byte & 0x80);
  return value;
}

// The same bits, with the sign of the last byte's top bit carried above them.
inline std::intptr_t read_signed_leb128(const unsigned char*& at) {
  const unsigned char* const start = at;
  std::uintptr_t value = read_leb128(at);
  const std::size_t shift = 7 * static_cast<std::size_t>(at - start);
  if (shift < 8 * sizeof value && (at[-1] & 0x40)) value |= ~std::uintptr_t{0} << shift;
  return static_cast<std::intptr_t>(value);
}

// The pointer at AT in ENCODING, AT moved past it. The compiler writes the
// 4-byte forms, absolute or relative to the field; any other is a defect of
// the build, and the process ends as at a failed check of the library's.
inline std::uintptr_t read_pointer(unsigned encoding, const unsigned char*& at) {
  const auto field = reinterpret_cast<std::uintptr_t>(at);
  const unsigned format = encoding & kFormat;
  if (format != kAbsolute && format != kUnsigned4 && format != kSigned4) std::abort();
  std::uintptr_t value = read_word(at);
  at += 4;
  switch (encoding & kRelativeTo) {
    case 0:
      return value;
    case kPcRelative:
      return value + field;
    default:
      std::abort();
  }
}

}  // namespace dwarf

#endif  // PRODTAG_CXX_RUNTIME_DWARF_READING_H
