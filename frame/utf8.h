#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace frame::utf8 {

/// The one message of every ill-formed sequence, in tags and in file names.
inline constexpr std::string_view kInvalidSequence = "4invalid UTF-8 sequence";

/// Decodes the well-formed UTF-8 sequence that starts at `text[pos]`, a byte
/// of 0x80 or above, and moves `pos` past it. Raises Error(kInvalidSequence)
/// when the bytes there are not exactly one well-formed sequence.
char32_t decode(std::string_view text, std::size_t& pos);

/// Writes the UTF-8 form of the scalar value `c` into `out` and returns its
/// length, 1 to 4.
std::size_t encode(char32_t c, char out[4]);

/// Whether all of `text` is well-formed UTF-8.
bool is_well_formed(std::string_view text);

/// Raises Error(kInvalidSequence) unless all of `text` is well-formed UTF-8.
void check(std::string_view text);

/// Converts well-formed UTF-8 to UTF-16, with surrogate pairs above U+FFFF.
/// Raises Error(kInvalidSequence) on ill-formed input.
std::u16string to_utf16(std::string_view text);

}  // namespace frame::utf8
